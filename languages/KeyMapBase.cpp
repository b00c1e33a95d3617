/*
 * Maps macOS key codes to typed symbols, finger zones and case forms through whichever keyboard
 * layout is selected. The constructor drops null layouts and adds an unnamed placeholder when none
 * remain, so there is always a current layout for layoutData() to read. selectLayout and
 * selectLayoutByName change the shared index current_, and every lookup after that reads the
 * layout it points to. symbolForKeyCode tries the option layer, then the shift layer, then the
 * base layer.
 */
#include "languages/KeyMapBase.h"

#include <array>

#include "languages/SymbolText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/keys/MacKeyCodes.h"

namespace wv {

namespace {

constexpr int kReturnKey = 36;
constexpr int kDeleteKey = 51;

// The finger zone of each key code; -1 where no finger is assigned.
constexpr std::array<int, KeyTable::kKeyCodeLimit> makeFingerZones() {
    // Every slot starts at -1, so codes missing from all the lists below have no finger.
    std::array<int, KeyTable::kKeyCodeLimit> zones{};
    for (int& z : zones) z = -1;
    auto set = [&zones](int zone, std::initializer_list<int> codes) {
        for (int code : codes) zones[size_t(code)] = zone;
    };
    set(0, {12, 0, 6, 18, 50});
    set(1, {13, 1, 7, 19});
    set(2, {14, 2, 8, 20, 21});
    set(3, {15, 3, 9, 23, 17, 5, 11, 22});
    set(4, {16, 4, 45, 26, 32, 38, 46});
    set(5, {34, 40, 43, 28});
    set(6, {31, 37, 47, 25});
    set(7, {35, 41, 44, 29, 27, 24, 33, 30, 42, 39});
    set(-1, {keys::kSpace});
    return zones;
}

constexpr auto kFingerZones = makeFingerZones();

}  // namespace

std::string KeyMapBase::lowercased(std::string_view s) const {
    // Turkish cases the ASCII I by rules of its own (I is the capital of ı, İ that of i).
    if (symbol::isAscii(s) && lang_ != Language::tr) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        return out;
    }
    return symbol::normalized(text::lower(s, caseRulesLocale(lang_)));
}

std::string uppercasedCharacter(std::string_view character) {
    if (character == "ß") return std::string(character);
    if (symbol::isAscii(character)) {
        std::string out(character);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        }
        return out;
    }
    std::string upper = symbol::normalized(text::upper(character));
    // Only a multi-code-point result can be more than one character; ask the segmenter then.
    if (symbol::codePointCount(upper) > 1 && text::characterCount(upper) != 1) {
        return std::string(character);
    }
    return upper;
}

KeyMapBase::KeyMapBase(Language lang, Layouts layouts) : lang_(lang), layouts_(std::move(layouts)) {
    std::erase(layouts_, nullptr);
    if (layouts_.empty()) {
        layouts_.push_back(std::make_unique<KeyboardLayoutData>("", nullptr, nullptr, nullptr));
    }
}

std::vector<std::string> KeyMapBase::layoutNames() const {
    std::vector<std::string> names;
    names.reserve(layouts_.size());
    for (const auto& layout : layouts_) names.push_back(layout->name());
    return names;
}

void KeyMapBase::selectLayout(int index) {
    // An out-of-range index leaves the current layout as it was.
    if (index < 0 || index >= int(layouts_.size())) return;
    current_ = index;
}

void KeyMapBase::selectLayoutByName(std::string_view name) {
    for (size_t i = 0; i < layouts_.size(); ++i) {
        // The first layout with a matching name wins, and an unknown name changes nothing.
        if (layouts_[i]->name() == name) {
            current_ = int(i);
            return;
        }
    }
}

std::vector<std::string> KeyMapBase::symbolsForKeyCode(int keyCode) const {
    return layoutData().symbolsForKeyCode(keyCode);
}

std::optional<std::string_view> KeyMapBase::symbolForKeyCode(int keyCode, bool shift, bool capsLock,
                                                             bool option) const {
    if (keyCode == kReturnKey || keyCode == kDeleteKey) return std::nullopt;
    if (keyCode == keys::kSpace) return std::string_view(" ");
    const KeyboardLayoutData& layout = layoutData();
    // An empty table entry means the key has no symbol on that layer, so lookup falls through to
    // the next layer.
    if (option && layout.hasOptionLayer()) {
        std::string_view s = layout.dicAlt()->at(keyCode);
        if (!s.empty()) return s;
    }
    if (shift) {
        std::string_view s = layout.dicShift().at(keyCode);
        if (!s.empty()) return s;
    }
    std::string_view s = layout.dic().at(keyCode);
    // Caps lock alone never reads the shift layer; it only uppercases the base entry.
    if (!s.empty()) return (shift || capsLock) ? layout.dic().uppercasedAt(keyCode) : s;
    Log::print("ACHTUNG: can't map symbol for code: " + std::to_string(keyCode) + ", shiftOn: " +
               (shift ? "true" : "false") + ", capsLockOn: " + (capsLock ? "true" : "false"));
    return std::nullopt;
}

int KeyMapBase::fingerForKeyCode(int keyCode) const {
    // A negative code gets the zone stored for code 0.
    if (keyCode < 0) return kFingerZones[0];
    if (keyCode >= KeyTable::kKeyCodeLimit) return -1;
    return kFingerZones[size_t(keyCode)];
}

std::optional<int> KeyMapBase::keyCodeForSymbol(std::string_view symbol) const {
    return layoutData().keyCodeForSymbol(symbol);
}

bool KeyMapBase::isAltSymbol(std::string_view character, int keyCode) const {
    const KeyboardLayoutData& layout = layoutData();
    if (!layout.hasOptionLayer() || character.empty()) return false;
    std::string_view entry = layout.dicAlt()->at(keyCode);
    // The character is normalized first, so other encodings of the same character still match the
    // table entry.
    return !entry.empty() && entry == symbol::normalized(character);
}

bool KeyMapBase::isShiftSymbol(std::string_view character, int keyCode) const {
    if (character.empty()) return false;
    const KeyboardLayoutData& layout = layoutData();
    std::string s = symbol::normalized(character);
    std::string_view shifted = layout.dicShift().at(keyCode);
    if (!shifted.empty() && shifted == s) return true;
    std::string_view base = layout.dic().at(keyCode);
    if (base.empty()) return false;
    // For example, base "a" and character "A" give true, while character "a" gives false because
    // it equals the unshifted base.
    return base == lowercased(s) && base != s;
}

}  // namespace wv
