/*
 * Builds a multipart/form-data body on an output stream. encode opens the stream, writes the MIME
 * header line, runs the caller's block to add value and file parts, then writes the closing
 * boundary and closes the stream. Every piece goes through writeData or writeBytes; these add to
 * length_ only what the stream fully took and set failed_ otherwise, so length_ is the
 * Content-Length once encode returns. populateRequest runs the whole sequence into memory and
 * moves the body and its headers onto a request.
 */
#include "sdk/core/TRNMultipartMimeStreamEncoder.h"

#include <cstdio>
#include <iterator>
#include <limits>
#include <sstream>

#include "platform/foundation/FileContents.h"
#include "platform/foundation/Log.h"
#include "platform/net/MemoryOutputStream.h"
#include "sdk/core/TRNHashing.h"

namespace wv {

namespace {

std::string describeValue(const TRNMultipartMimeStreamEncoder::Value& value) {
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    if (auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (auto* u = std::get_if<uint64_t>(&value)) return std::to_string(*u);
    std::ostringstream out;
    // Seventeen significant digits let a double be read back as the same value.
    out.precision(17);
    out << std::get<double>(value);
    return out.str();
}

}  // namespace

TRNMultipartMimeStreamEncoder::TRNMultipartMimeStreamEncoder(
    std::shared_ptr<net::OutputStream> stream, std::optional<std::string> boundary)
    : stream_(std::move(stream)), boundary_(boundary ? *boundary : generateBoundary()) {}

std::unique_ptr<TRNMultipartMimeStreamEncoder> TRNMultipartMimeStreamEncoder::encoderWithStream(
    std::shared_ptr<net::OutputStream> stream, std::optional<std::string> boundary) {
    return std::make_unique<TRNMultipartMimeStreamEncoder>(std::move(stream), std::move(boundary));
}

std::string TRNMultipartMimeStreamEncoder::generateBoundary() { return TRNGenerateUUIDString(); }

std::string TRNMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(
    const std::string& boundary) {
    return "multipart/form-data; boundary=" + boundary;
}

std::string TRNMultipartMimeStreamEncoder::headerData() const { return "MIME-Version: 1.0\r\n"; }
std::string TRNMultipartMimeStreamEncoder::footerData() const {
    // The closing delimiter is the boundary followed by two hyphens, which ends the body.
    return "--" + boundary_ + "--\r\n";
}
std::string TRNMultipartMimeStreamEncoder::contentTypeHTTPHeaderValue() const {
    return contentTypeHTTPHeaderValueWithBoundary(boundary_);
}
std::string TRNMultipartMimeStreamEncoder::contentLengthHTTPHeaderValue() const {
    return std::to_string(length_);
}

// Percent-escapes only the three characters that could close the quoted parameter or start a new
// header line: a"b becomes a%22b.
std::string TRNMultipartMimeStreamEncoder::quotedName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

bool TRNMultipartMimeStreamEncoder::encode(const Block& block) {
    // Both flags are reset, so one encoder can encode again with a fresh single failure log each
    // time.
    failed_ = false;
    dataFailureLogged_ = false;
    beginEncoding();
    if (block) block(*this);
    endEncoding();
    return !failed_ && !(stream_ && stream_->hadError());
}

void TRNMultipartMimeStreamEncoder::beginEncoding() {
    length_ = 0;
    // A stream that fails to open is marked failed, yet the header is still attempted; that write
    // fails and is logged once.
    if (!stream_ || !stream_->open()) failed_ = true;
    writeData(headerData());
}

void TRNMultipartMimeStreamEncoder::endEncoding() {
    writeData(footerData());
    if (stream_) stream_->close();
}

void TRNMultipartMimeStreamEncoder::addValue(const std::optional<Value>& value,
                                             const std::string& fieldName) {
    if (!value || fieldName.empty()) {
        Log::system("[Tarnel] name (" + fieldName + ") or value (" +
                    (value ? describeValue(*value) : std::string("(null)")) + ") is invalid");
        return;
    }
    writeData("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" +
              quotedName(fieldName) + "\"\r\n");
    // Each value part is the boundary line, a disposition naming the field, a plain-text type, a
    // blank line, then the value and CRLF.
    writeData("Content-Type: text/plain\r\n\r\n");
    writeData(describeValue(*value) + "\r\n");
}

void TRNMultipartMimeStreamEncoder::addFileData(std::string_view data, const std::string& fileName,
                                                const std::optional<std::string>& mimeType,
                                                const std::string& fieldName) {
    if (data.empty()) {
        Log::system("[Tarnel] Unable to MIME encode data with zero length (" + fieldName + ")");
        return;
    }
    if (fieldName.empty() || fileName.empty()) {
        Log::system("[Tarnel] name (" + fieldName + ") or fieldname (" + fileName + ") is invalid");
        return;
    }
    writeData("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" +
              quotedName(fieldName) + "\"; filename=\"" + quotedName(fileName) + "\"\r\n");
    // A given MIME type also declares binary transfer encoding; without one, the part is labelled
    // application/octet-stream.
    if (mimeType) {
        writeData("Content-Type: " + *mimeType + "\r\n");
        writeData("Content-Transfer-Encoding: binary\r\n\r\n");
    } else {
        writeData("Content-Type: application/octet-stream\r\n\r\n");
    }
    writeData(data);
    writeData("\r\n");
}

void TRNMultipartMimeStreamEncoder::addFile(const std::string& path, const std::string& fileName,
                                            const std::optional<std::string>& mimeType,
                                            const std::string& fieldName) {
    // The read has no size cap: the whole file is held in memory for this one part.
    const std::string data =
        fileContents(path, std::numeric_limits<size_t>::max()).value_or(std::string());
    addFileData(data, fileName, mimeType, fieldName);
}

void TRNMultipartMimeStreamEncoder::writeData(std::string_view data) {
    if (data.empty()) return;
    // A missing stream counts as a failed write. A short write fails the encode and leaves length_
    // unchanged for that chunk.
    const long n =
        stream_ ? stream_->write(reinterpret_cast<const uint8_t*>(data.data()), data.size()) : -1;
    if (n < 0 || static_cast<size_t>(n) != data.size()) {
        failed_ = true;
        if (!dataFailureLogged_) Log::system("[Tarnel] Failed to write data to stream");
        dataFailureLogged_ = true;
        return;
    }
    length_ += data.size();
}

bool TRNMultipartMimeStreamEncoder::writeBytes(const uint8_t* bytes, size_t length) {
    // Unlike writeData, this logs every failure and passes an empty write on to the stream.
    const long n = stream_ ? stream_->write(bytes, length) : -1;
    if (n < 0 || static_cast<size_t>(n) != length) {
        failed_ = true;
        Log::system("[Tarnel] Failed to write bytes to stream");
        return false;
    }
    length_ += length;
    return true;
}

bool TRNMultipartMimeStreamEncoder::populateRequest(net::URLRequest& request, const Block& block) {
    auto stream = std::make_shared<net::MemoryOutputStream>();
    TRNMultipartMimeStreamEncoder encoder(stream, std::nullopt);
    const bool ok = encoder.encode([&](TRNMultipartMimeStreamEncoder& e) {
        if (block) block(e);
    });
    // Headers are set even when encoding failed; the returned flag tells the caller whether the
    // body is whole.
    request.headers.set("Content-Type", encoder.contentTypeHTTPHeaderValue());
    request.headers.set("Content-Length", encoder.contentLengthHTTPHeaderValue());
    request.body = stream->takeData();
    return ok;
}

}  // namespace wv
