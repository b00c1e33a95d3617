/*
 * Turns a query cursor into bytes and back. The layout is a four-byte magic and a version byte,
 * then the scope fingerprint, the predicate flag, the order, the seed, the snapshot and the
 * position in fixed widths, and last the record type after its 16-bit length. fromBytes reads the
 * fields in the same order, so the two functions must change together.
 */
#include "platform/cloudkit/QueryCursor.h"

#include <string_view>

#include "platform/cloudkit/ByteReader.h"

namespace wv::ck {

namespace {
constexpr std::string_view kCursorMagic = "WVQC";
constexpr uint8_t kCursorVersion = 1;
}  // namespace

std::vector<uint8_t> QueryCursor::bytes() const {
    std::vector<uint8_t> out;
    appendText(out, std::string(kCursorMagic));
    appendU8(out, kCursorVersion);
    appendU64(out, scope);
    appendU8(out, predicate ? 1 : 0);
    appendU8(out, static_cast<uint8_t>(order));
    appendU64(out, seed);
    appendU64(out, snapshot);
    appendU64(out, position);
    appendU16(out, static_cast<uint16_t>(recordType.size()));
    appendText(out, recordType);
    return out;
}

std::optional<QueryCursor> QueryCursor::fromBytes(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    const auto magic = reader.text(kCursorMagic.size());
    const auto version = reader.u8();
    const auto scope = reader.u64();
    const auto predicate = reader.u8();
    const auto order = reader.u8();
    const auto seed = reader.u64();
    const auto snapshot = reader.u64();
    const auto position = reader.u64();
    const auto typeLength = reader.u16();
    // The record type's length is known only once the fixed part is read, so a short input fails
    // here before that length is used.
    if (reader.failed()) return std::nullopt;
    const auto type = reader.text(*typeLength);
    // Trailing bytes, another magic or version, a predicate byte other than 0 or 1, or an order
    // past Random each refuse the cursor; bytes with one extra byte at the end, for example, give
    // none.
    if (reader.failed() || !reader.atEnd() || *magic != kCursorMagic ||
        *version != kCursorVersion || *predicate > 1 ||
        *order > static_cast<uint8_t>(QueryOrder::Random)) {
        return std::nullopt;
    }
    QueryCursor cursor;
    cursor.scope = *scope;
    cursor.recordType = *type;
    cursor.predicate = *predicate == 1;
    cursor.order = static_cast<QueryOrder>(*order);
    cursor.seed = *seed;
    cursor.snapshot = *snapshot;
    cursor.position = *position;
    return cursor;
}

}  // namespace wv::ck
