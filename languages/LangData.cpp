/*
 * Holds one language's settings and its lazily built key map. Every setter stores its value and
 * calls announce, which forwards to the update callback unless load is running. load applies all
 * stored settings and then announces once. The key map is set up at most once under keysBuilt_,
 * either from a map handed in or from the maker. A layout read before the map exists waits in
 * pendingLayout_.
 */
#include "languages/LangData.h"

#include <algorithm>

#include "platform/foundation/Text.h"
#include "platform/plist/Value.h"
#include "storage/DictionaryUtils.h"

namespace wv {

namespace {

// The highest lesson number; stored difficulties are clamped to 0..kExpertLesson.
constexpr int64_t kExpertLesson = 6;

// Joins the parts of a settings key: key("difficulty", "Eng", "Auto") gives "difficultyEngAuto".
std::string key(std::string_view base, std::string_view suffix, std::string_view tail = {}) {
    std::string k(base);
    k += suffix;
    k += tail;
    return k;
}

}  // namespace

LangData::LangData(Language type, std::string flag, std::unique_ptr<KeyMapBase> keys,
                   float wpmRatio, UpdateCallback onUpdate,
                   const WordGeneratorFactory& makeGenerator)
    : LangData(type, std::move(flag), std::move(keys), nullptr, wpmRatio, std::move(onUpdate),
               makeGenerator) {}

LangData::LangData(Language type, std::string flag, KeyMapMaker makeKeys, float wpmRatio,
                   UpdateCallback onUpdate, const WordGeneratorFactory& makeGenerator)
    : LangData(type, std::move(flag), nullptr, makeKeys, wpmRatio, std::move(onUpdate),
               makeGenerator) {}

// Both public constructors lead here, one with a map and no maker, the other with a maker and no
// map.
LangData::LangData(Language type, std::string flag, std::unique_ptr<KeyMapBase> keys,
                   KeyMapMaker makeKeys, float wpmRatio, UpdateCallback onUpdate,
                   const WordGeneratorFactory& makeGenerator)
    : onUpdate_(std::move(onUpdate)),
      type_(type),
      flag_(std::move(flag)),
      makeKeys_(makeKeys),
      keys_(std::move(keys)),
      wpmRatio_(wpmRatio),
      punctuations_(makePunctuationSelector(PunctuationType::Normal)),
      punctuationsEnd_(makePunctuationSelector(PunctuationType::Ending)) {
    // Only Spanish gets inverted forms for its ending question and exclamation marks; the other
    // languages keep the selector's items as made.
    if (type_ == Language::es) {
        if (auto question = punctuationsEnd_->itemForValue("?")) question->inversion = "¿";
        if (auto exclamation = punctuationsEnd_->itemForValue("!")) exclamation->inversion = "¡";
    }
    // A map handed in is used as it stands, its current layout included.
    if (keys_) std::call_once(keysBuilt_, [this] { hasKeys_ = true; });
    // Made after every member is set, since the factory receives this object.
    if (makeGenerator) generator_ = makeGenerator(*this);
}

const KeyMapBase& LangData::keys() const {
    std::call_once(keysBuilt_, [this] {
        // Runs once for all threads: concurrent callers of keys() wait here until the map exists,
        // and hasKeys_ becomes true only after it is complete.
        if (!keys_ && makeKeys_) keys_ = makeKeys_();
        // A maker that gave nothing still leaves a map that answers (one empty layout).
        if (!keys_) keys_ = std::make_unique<KeyMapBase>(type_, KeyMapBase::Layouts{});
        // The pending layout applies only if the built map has that many layouts; otherwise layout
        // 0, which KeyMapBase makes current, stays.
        if (pendingLayout_ >= 0 && pendingLayout_ < int64_t(keys_->layouts().size())) {
            keys_->selectLayout(int(pendingLayout_));
        }
        hasKeys_ = true;
    });
    return *keys_;
}

// Reads the atomic flag and never builds the map, unlike keys().
bool LangData::hasKeys() const { return hasKeys_; }

// The generator refers back to this object, so it goes first.
LangData::~LangData() { generator_.reset(); }

void LangData::announce(bool textUpdate) {
    // While load runs the announcements are swallowed; load sends one of its own at the end.
    if (!loading_ && onUpdate_) onUpdate_(textUpdate);
}

void LangData::setDifficultyAuto(bool on) {
    difficultyAuto_ = on;
    // Only the auto switch announces false, since it does not change the exercise text.
    announce(false);
}

void LangData::setDifficulty(int64_t difficulty) {
    difficulty_ = difficulty;
    announce(true);
}

void LangData::setNumbersOn(bool on) {
    numbersOn_ = on;
    announce(true);
}

void LangData::setCapitalsOn(bool on) {
    capitalsOn_ = on;
    announce(true);
}

void LangData::setPunctuationOn(bool on) {
    punctuationOn_ = on;
    announce(true);
}

void LangData::selectLayout(int index) {
    // Builds the map first, so the check below sees the real layout count.
    keys();
    if (index < 0 || size_t(index) >= keys_->layouts().size()) return;
    keys_->selectLayout(index);
    announce(true);
}

void LangData::selectLayoutByName(std::string_view name) {
    auto names = keys().layoutNames();
    // Checked here as well, so that an unknown name is not announced.
    if (std::find(names.begin(), names.end(), name) == names.end()) return;
    keys_->selectLayoutByName(name);
    announce(true);
}

std::string LangData::code() const {
    // Not the C library's toupper, which follows the session: a Turkish one gives "iT".
    return text::upper(languageName(type_));
}

std::string_view LangData::keySuffix() const {
    switch (type_) {
        case Language::en:
            return "Eng";
        case Language::ua:
            return "Ukr";
        case Language::ru:
            return "Rus";
        case Language::de:
            return "De";
        case Language::es:
            return "Es";
        case Language::fr:
            return "Fr";
        case Language::gr:
            return "Grk";
        case Language::tr:
            return "Tur";
        case Language::it:
            return "It";
        case Language::pr:
            return "Pr";
    }
    // Reached only for a value outside the enumerators.
    return "Eng";
}

std::vector<std::string> LangData::groups() const {
    if (!generator_) return {};
    return generator_->letterGroups();
}

std::string LangData::currentLevelLetters() const {
    auto all = groups();
    // An index past the generator's groups, such as the expert lesson when there are six groups,
    // gives an empty string.
    if (difficulty_ < 0 || difficulty_ >= int64_t(all.size())) return {};
    return all[size_t(difficulty_)];
}

std::vector<std::string> LangData::currentLevelLetterList() const {
    return text::characters(currentLevelLetters());
}

std::string LangData::learnedLetters(int64_t level) const {
    auto all = groups();
    std::string letters;
    if (level >= 0) {
        // A level past the last group is cut to it: with six groups, level 6 gives all six. A
        // negative level adds no letters but still the digits and marks.
        int64_t last = std::min<int64_t>(level, int64_t(all.size()) - 1);
        for (int64_t i = 0; i <= last; ++i) letters += all[size_t(i)];
    }
    if (numbersOn_) letters += "1234567890";
    if (punctuationOn_) {
        letters += punctuations_->symbols();
        letters += punctuationsEnd_->symbols();
    }
    return letters;
}

plist::Dictionary LangData::toDictionary() const {
    auto s = keySuffix();
    plist::Dictionary d;
    // Before the map exists the pending layout is written back, so a stored choice survives a
    // session that never used this language's keys.
    d.set(key("layout", s), hasKeys() ? int64_t(keys_->currentLayoutIndex()) : pendingLayout_);
    d.set(key("difficulty", s), difficulty_);
    d.set(key("difficulty", s, "Auto"), difficultyAuto_);
    d.set(key("capitalsOn", s), capitalsOn_);
    d.set(key("numbersOn", s), numbersOn_);
    d.set(key("punctuationOn", s), punctuationOn_);
    return d;
}

bool LangData::accepts(std::string_view name, const plist::Value& value) const {
    const auto s = keySuffix();
    const auto number = intFromValue(value);
    if (!number) return false;
    // Judged against the map itself: a map not built yet would hold any index until it is,
    // and hand it on with the settings meanwhile.
    if (name == key("layout", s)) return *number >= 0 && *number < int64_t(keys().layouts().size());
    if (name == key("difficulty", s)) return *number >= 0 && *number <= kExpertLesson;
    // The switch keys accept any value that intFromValue reads as a number.
    return name == key("difficulty", s, "Auto") || name == key("capitalsOn", s) ||
           name == key("numbersOn", s) || name == key("punctuationOn", s);
}

void LangData::load(const plist::Dictionary& d) {
    auto s = keySuffix();
    loading_ = true;
    // A missing layout entry reads as 0.
    int64_t layout = intForKey(d, key("layout", s), 0);
    // With a built map an out-of-range layout is ignored; without one any non-negative index is
    // kept until keys() checks it.
    if (hasKeys()) {
        if (layout >= 0 && layout < int64_t(keys_->layouts().size())) {
            keys_->selectLayout(int(layout));
        }
    } else if (layout >= 0) {
        pendingLayout_ = layout;
    }
    // Each setter below calls announce, which loading_ silences.
    setDifficulty(std::clamp<int64_t>(intForKey(d, key("difficulty", s), 0), 0, kExpertLesson));
    setDifficultyAuto(boolForKey(d, key("difficulty", s, "Auto"), true));
    setCapitalsOn(boolForKey(d, key("capitalsOn", s), false));
    setNumbersOn(boolForKey(d, key("numbersOn", s), false));
    setPunctuationOn(boolForKey(d, key("punctuationOn", s), false));
    loading_ = false;
    // The single announcement of the whole load, and it asks for new text.
    announce(true);
}

}  // namespace wv
