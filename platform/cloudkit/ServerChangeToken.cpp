/*
 * Turns a server change token into bytes and back: a four-byte magic and a version byte, then the
 * scope, epoch and position as 64-bit numbers. It also wraps those bytes in an XML property-list
 * dictionary that names the class, for callers that keep the token as data. unarchive undoes
 * archive and then fromBytes, so a token comes back equal, and any step that does not match gives
 * none.
 */
#include "platform/cloudkit/ServerChangeToken.h"

#include <string>
#include <string_view>

#include "platform/cloudkit/ByteReader.h"
#include "platform/plist/Value.h"

namespace wv::ck {

namespace {
constexpr std::string_view kTokenMagic = "WVCT";
constexpr uint8_t kTokenVersion = 1;
constexpr std::string_view kArchiveClass = "ServerChangeToken";
}  // namespace

std::vector<uint8_t> ServerChangeToken::bytes() const {
    std::vector<uint8_t> out;
    appendText(out, std::string(kTokenMagic));
    appendU8(out, kTokenVersion);
    appendU64(out, scope_);
    appendU64(out, epoch_);
    appendU64(out, position_);
    return out;
}

std::optional<ServerChangeToken> ServerChangeToken::fromBytes(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    const auto magic = reader.text(kTokenMagic.size());
    const auto version = reader.u8();
    const auto scope = reader.u64();
    const auto epoch = reader.u64();
    const auto position = reader.u64();
    // Every field is read before this check: failed() catches a short input and atEnd() refuses
    // extra bytes, so only an exactly sized token of this version passes.
    if (reader.failed() || !reader.atEnd() || *magic != kTokenMagic || *version != kTokenVersion) {
        return std::nullopt;
    }
    return ServerChangeToken(*scope, *epoch, *position);
}

plist::Data ServerChangeToken::archive() const {
    plist::Dictionary root;
    root.set("class", plist::Value(std::string(kArchiveClass)));
    root.set("token", plist::Value(bytes()));
    const std::string xml = plist::toXml(plist::Value(std::move(root)));
    return plist::Data(xml.begin(), xml.end());
}

std::optional<ServerChangeToken> ServerChangeToken::unarchive(const plist::Data& data) {
    // Empty data is refused before any parsing.
    if (data.empty()) return std::nullopt;
    const std::string_view xml(reinterpret_cast<const char*>(data.data()), data.size());
    const auto root = plist::fromXml(xml);
    const plist::Dictionary* dict = root ? root->get<plist::Dictionary>() : nullptr;
    if (!dict) return std::nullopt;
    const plist::Value* cls = dict->find("class");
    const plist::Value* token = dict->find("token");
    // Both keys must be present with the right kinds, and the class must match: a dictionary of
    // another class is refused even when it holds valid token bytes.
    if (!cls || !token || !cls->is<std::string>() || *cls->get<std::string>() != kArchiveClass ||
        !token->is<plist::Data>()) {
        return std::nullopt;
    }
    return fromBytes(*token->get<plist::Data>());
}

}  // namespace wv::ck
