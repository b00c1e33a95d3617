#pragma once

// What the SDK's upload tests share: the pinned roots they trust, a reader of the gzip parts
// they receive, and packaged bodies as the kits write them.

#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/net/TrustAnchors.h"
#include "platform/net/testing/TestPKI.h"
#include "sdk/core/TRNCertificatePinner.h"

namespace wv::test {

// Root A is pinned; root B stands for the system's store.
class PinnedRoots {
  public:
    PinnedRoots() {
        using net::testing::TestPKI;
        net::TrustAnchors::setSystemAnchorsForTesting(std::vector{TestPKI::shared().rootB()});
        TRNSetPinnedCertificatesForTesting(std::vector{TestPKI::shared().rootA()});
    }
    ~PinnedRoots() {
        TRNSetPinnedCertificatesForTesting(std::nullopt);
        net::TrustAnchors::setSystemAnchorsForTesting(std::nullopt);
    }
    PinnedRoots(const PinnedRoots&) = delete;
    PinnedRoots& operator=(const PinnedRoots&) = delete;
};

inline std::string gunzip(const std::string& bytes) {
    z_stream s{};
    inflateInit2(&s, 16 + MAX_WBITS);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = uInt(bytes.size());
    std::string out;
    char buffer[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - s.avail_out);
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END ? out : "<not a complete gzip stream>";
}

// The bytes a gzip file of `text` holds.
inline std::string gzip(const std::string& text) {
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, uLong(text.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = uInt(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A packaged body with one text part, as the kits' encoder writes it: the file named
// "<boundary>.multipartmime" that holds it is a body the queues send.
inline std::string packagedBody(const std::string& boundary, const std::string& text = "R1") {
    return "MIME-Version: 1.0\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"report_id\"\r\n"
           "Content-Type: text/plain\r\n\r\n" +
           text + "\r\n--" + boundary + "--\r\n";
}

}  // namespace wv::test
