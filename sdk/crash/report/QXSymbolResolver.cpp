/*
 * Maps crash-time instruction addresses to symbols. loadBinaryImagesFromFile replays the crashed
 * run's image load and unload records into a list sorted by base. updateStackFrame finds the image
 * holding an address, looks up its UUID among the current process's images, moves the address to
 * where that image now sits, and names it from the image's ELF symbol table or, failing that, from
 * dladdr. Image details and symbol tables are cached per UUID and per path, misses included, so
 * each is searched once; images must be loaded before frames are resolved.
 */
#include "sdk/crash/report/QXSymbolResolver.h"

#include <dlfcn.h>

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/crash/context/QXFileReadSections.h"

namespace wv {
namespace {

// Only unsigned JSON numbers count, so a negative or fractional base or size makes the record
// unusable.
bool isAddress(const nlohmann::json& image, const char* key) {
    auto found = image.find(key);
    return found != image.end() && found->is_number_unsigned();
}

// at() throws when the key is missing. It is only used after isAddress has held, or on held
// images, which all passed that check.
uint64_t numberOf(const nlohmann::json& image, const char* key) {
    return image.at(key).get<uint64_t>();
}

}  // namespace

bool QXSymbolResolver::loadBinaryImagesFromFile(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::optional<std::vector<nlohmann::json>> sections = QXFileReadSections(path, false);
    // An unreadable file, or one with no sections, is a failure. A file whose sections hold no
    // usable record still returns true.
    if (!sections || sections->empty()) {
        Log::system("[Quellix:Crash:SymbolResolver] failed to read binary image file " +
                    logPath(path));
        return false;
    }
    for (const nlohmann::json& section : *sections) {
        // The lines follow the loader in order: an image unloaded before the crash no longer
        // owns its addresses, and one loaded there later would otherwise be named after it.
        auto unload = section.find("unload");
        if (unload != section.end() && unload->is_object() && isAddress(*unload, "base")) {
            const uint64_t base = numberOf(*unload, "base");
            // Removes every held image at that base, including several loads of the same base.
            std::erase_if(binaryImages_, [base](const nlohmann::json& image) {
                return numberOf(image, "base") == base;
            });
            continue;
        }
        auto load = section.find("load");
        if (load == section.end() || !load->is_object()) continue;
        if (!isAddress(*load, "base") || !isAddress(*load, "size")) continue;
        // Images are added to those already held. Each one has an unsigned base and size, which
        // numberOf and the lookup rely on.
        binaryImages_.push_back(*load);
    }
    // The stable sort keeps file order among images with the same base; loadedBinaryImageForPC
    // takes the first match in this order.
    std::stable_sort(binaryImages_.begin(), binaryImages_.end(),
                     [](const nlohmann::json& a, const nlohmann::json& b) {
                         return numberOf(a, "base") < numberOf(b, "base");
                     });
    return true;
}

std::optional<nlohmann::json> QXSymbolResolver::loadedBinaryImageForPC(uint64_t address) const {
    for (const nlohmann::json& image : binaryImages_) {
        const uint64_t base = numberOf(image, "base");
        // As a difference, so an image near the top of the address space cannot wrap.
        if (address >= base && address - base < numberOf(image, "size")) return image;
    }
    return std::nullopt;
}

bool QXSymbolResolver::fillInImageDetails(QXBinaryImageDetails* details,
                                          const std::optional<std::string>& uuid) {
    if (details == nullptr || !uuid || uuid->empty()) return false;
    // A UUID that was not found is cached as none, so it is not searched for again.
    auto cached = loaded_.find(*uuid);
    if (cached == loaded_.end()) {
        std::optional<QXBinaryImageDetails> found;
        QXBinaryImageDetails candidate;
        if (QXBinaryImageFindImageForUUID(uuid->c_str(), &candidate)) found = candidate;
        cached = loaded_.emplace(*uuid, std::move(found)).first;
    }
    if (!cached->second) return false;
    *details = *cached->second;
    return true;
}

std::shared_ptr<const QXElfSymbolTable> QXSymbolResolver::tableFor(
    const QXBinaryImageDetails& details) {
    // Tables are keyed by path only, and a table that failed to load is cached too, so the UUID of
    // the first lookup decides the result for that path.
    auto cached = tables_.find(details.path);
    if (cached == tables_.end())
        cached =
            tables_.emplace(details.path, QXElfSymbolTable::load(details.path, details.uuid)).first;
    return cached->second;
}

std::optional<QXSymbolResolver::Found> QXSymbolResolver::symbolAt(
    uint64_t local, const QXBinaryImageDetails& details) {
    // The table uses the file's own addresses. The slide is taken off before the lookup and added
    // back to the symbol's value, so Found.address is in the same space as local.
    if (auto table = tableFor(details)) {
        if (auto symbol = table->lookup(local - details.slide))
            return Found{std::string(symbol->name), details.slide + symbol->value};
    }
    // Without a table, dladdr asks the current process about local; this works because local has
    // already been moved into this process's copy of the image.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(local), &info) == 0) return std::nullopt;
    // A match with no symbol start gives an unnamed result at local itself, so updateStackFrame
    // leaves the offset unset.
    if (info.dli_saddr == nullptr) return Found{std::nullopt, local};
    Found found{std::nullopt, reinterpret_cast<uint64_t>(info.dli_saddr)};
    if (info.dli_sname != nullptr) found.name = info.dli_sname;
    return found;
}

bool QXSymbolResolver::updateStackFrame(QXStackFrame& frame, FrameKind kind) {
    const uint64_t address = frame.address;
    if (address == 0) return false;
    std::optional<nlohmann::json> image = loadedBinaryImageForPC(address);
    if (!image) return false;
    std::optional<std::string> uuid;
    if (auto found = image->find("uuid"); found != image->end() && found->is_string())
        uuid = found->get<std::string>();
    QXBinaryImageDetails details;
    if (!fillInImageDetails(&details, uuid)) return false;

    // Example: crash base 0x7000, address 0x7010 and current base 0x9000 give local 0x9010.
    uint64_t local = details.node.baseAddress + (address - numberOf(*image, "base"));
    std::optional<Found> symbol = symbolAt(local, details);
    // The check local > 2 keeps the steps back above zero.
    if (kind == FrameKind::ReturnAddress && local > 2) {
        // The call lies before a return address. When the byte before it belongs to another
        // function (the return address is a function's first byte, or the padding after the
        // function whose last instruction was the call), the frame is that function's.
        std::optional<Found> before = symbolAt(local - 1, details);
        // Steps two bytes back only when the byte before resolves to a named symbol whose start
        // differs from local's, or when local resolves to nothing.
        if (before && before->name && (!symbol || symbol->address != before->address)) {
            local -= 2;
            symbol = symbolAt(local, details);
        }
    }
    if (!symbol) return false;
    // Both names are set to the same value, so the serializer writes no raw_symbol for a frame
    // named here. An unnamed result leaves the frame's names as they were.
    if (symbol->name) {
        frame.symbol = symbol->name;
        frame.rawSymbol = symbol->name;
    }
    // The offset is set only when local lies past the symbol's start; otherwise it is left as it
    // was.
    if (local > symbol->address) frame.offset = local - symbol->address;
    if (auto path = image->find("path"); path != image->end() && path->is_string())
        frame.library = std::filesystem::path(path->get<std::string>()).filename().string();
    return true;
}

// Returns none wherever updateStackFrame fails, e.g. for a zero address or one in no loaded image.
std::optional<QXStackFrame> QXSymbolResolver::frameForAddress(uint64_t address, FrameKind kind) {
    QXStackFrame frame = QXStackFrame::stackFrameWithAddress(address);
    if (!updateStackFrame(frame, kind)) return std::nullopt;
    return frame;
}

}  // namespace wv
