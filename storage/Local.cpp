/*
 * Serves every interface text by key from the localization table in the bundle, which is read once
 * and checked for rows that were cut short. `shared()` returns a replacement set by
 * `replaceShared` when there is one, otherwise a function-local static that `prepareShared` can
 * build early on a detached thread. The first lookup chooses the language: the learning language
 * when `localUsesLearningLanguage` says so, otherwise the system language. `setInterfaceLanguage`
 * builds each language's column once and keeps it in `langs`, reading the English column first so
 * that it can serve as the fall-back. A locale-change notification only re-localises the windows.
 */
#include "storage/Local.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "storage/LocalizedWindows.h"

namespace wv {

// These defaults stay in place until the model assigns its own. An empty function counts as false,
// or as "en", wherever `currentLang` reads them.
std::function<bool()> localUsesLearningLanguage = [] { return false; };
std::function<std::string()> localLearningLanguage = [] { return std::string("en"); };

namespace {

// This is atomic so the prepare thread and the main thread can read it without a race. nullptr
// selects the static instance.
std::atomic<Local*> replacement{nullptr};

std::optional<std::filesystem::path> bundledTable() {
    return Bundle::main().pathForResource("Localizations", "csv");
}

// What shows that the table is not whole, if anything does: a file cut short still reads,
// and its lost rows would only show as keys on the screen, one lookup at a time.
std::optional<std::string> damage(const CSV& table) {
    // Gives "1 field" but "3 fields".
    auto fields = [](size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); };
    const size_t width = table.header().size();
    const auto& records = table.records();
    // Example: with a 4-field header and a 3-field second record, the result is "row 2 has 3
    // fields where the header has 4". Records are counted from 1 and the header is not counted.
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].size() == width) continue;
        return "row " + std::to_string(i + 1) + " has " + fields(records[i].size()) +
               " where the header has " + std::to_string(width);
    }
    // A cut inside the last row's final field can leave its field count right, so only the missing
    // line break shows the damage.
    if (!table.endsWithLineBreak()) return "its last row ends without a line break";
    return std::nullopt;
}

}  // namespace

Local& Local::shared() {
    // The replacement is checked on every call, so a test can set it and clear it again at any
    // time.
    if (Local* r = replacement.load()) return *r;
    static Local instance;  // created once, even by two first callers at the same time
    return instance;
}

void Local::prepareShared() {
    try {
        // The static in `shared()` is initialised only once, so a main-thread caller that arrives
        // during the build waits for it rather than building a second table.
        std::thread([] {
            pthread_setname_np(pthread_self(), "wovanu.texts");
            shared();
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads or address space: the first text read builds the table instead.
    }
}

// Returning the previous replacement lets a test put it back afterwards.
Local* Local::replaceShared(Local* instance) { return replacement.exchange(instance); }

Local::Local() : Local(bundledTable()) {}

Local::Local(const std::optional<std::filesystem::path>& table) {
    // `csv` stays empty when the bundle has no table or the file cannot be read. Every column is
    // then empty and lookups return their keys.
    if (table) csv = CSV::fromFile(*table);
    // Damage is only logged. The table is still used, so any rows that survived keep working.
    if (!csv)
        Log::print("Can't read Localizations file");
    else if (const auto why = damage(*csv))
        Log::print("Localizations file is cut short or damaged: " + *why);
    // The lambda captures `this`, so the destructor must remove the observer before the object
    // goes away.
    localeObserver_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kCurrentLocaleDidChangeNotification), nullptr,
        [this](const Notification&) { localeDidChange(); });
}

Local::~Local() { NotificationCenter::defaultCenter().removeObserver(localeObserver_); }

std::string Local::localize(std::string_view key) { return valueForKey(key); }

std::string Local::valueForKey(std::string_view key) {
    const Column* current = currentLang();
    const std::string k(key);
    if (!current) {
        Log::print("ACHTUNG in Local: currentLang is nil");
        return k;
    }
    // An empty cell in the current column falls through to English. Example: if "de" has "" for a
    // key and "en" has "Start", the result is "Start". An English value is returned even when it
    // is empty.
    if (auto it = current->find(k); it != current->end() && !it->second.empty()) return it->second;
    if (auto it = en.find(k); it != en.end()) return it->second;
    Log::print("ACHTUNG in Local: can't find value for key " + k);
    return k;
}

void Local::setInterfaceLanguage(std::string_view language) {
    // The English column is read on the first call, before any other column, because
    // `readLanguageColumn` falls back to it.
    if (en.empty()) en = readLanguageColumn("en");
    const std::string name(language);
    auto it = langs.find(name);
    // Each language is read from the table only once. "en" gets a copy of `en` rather than a
    // second read.
    if (it == langs.end())
        it = langs.emplace(name, name == "en" ? en : readLanguageColumn(name)).first;
    _currentLang = &it->second;
    currentName_ = name;
}

std::string Local::interfaceLanguage() {
    currentLang();
    return currentName_;
}

const Local::Column* Local::currentLang() {
    if (_currentLang) return _currentLang;
    // If the function is empty, this is treated as false.
    const bool followsLearning = localUsesLearningLanguage && localUsesLearningLanguage();
    if (followsLearning) {
        shared().setInterfaceLanguage(localLearningLanguage ? localLearningLanguage() : "en");
        // Windows that were drawn before any language was chosen are re-read now.
        refreshLocalizedWindows();
    } else {
        switchToSystemLanguage();
    }
    return _currentLang;
}

Local::Column Local::readLanguageColumn(std::string_view name) const {
    Column column;
    const std::optional<size_t> field = csv ? csv->columnIndex(name) : std::nullopt;
    const std::optional<size_t> key = csv ? csv->columnIndex("id") : std::nullopt;
    if (field) {
        if (key)
            for (const auto& record : csv->records()) {
                // A row too short to hold the "id" field is skipped.
                if (*key >= record.size()) continue;
                // A later row with the same key wins, also when it has no text for this column.
                if (*field < record.size())
                    column[record[*key]] = record[*field];
                else
                    column.erase(record[*key]);
            }
    } else {
        // No column by this name exists, so the English column is returned below.
        Log::print("ACHTUNG! PZDZ!!! Can't read data from csv for language : " + std::string(name));
    }
    // An empty column, whether the language is absent or every row is too short, becomes a copy of
    // English. For "en" itself on the first call, `en` is still empty.
    return column.empty() ? en : column;
}

std::optional<std::string> Local::systemLanguageCode() { return Locale::currentLanguageCode(); }

std::string Local::systemInterfaceLanguage() {
    const std::string code = systemLanguageCode().value_or("");
    // The system code "uk" maps to the table's column "ua".
    if (code == "uk") return "ua";
    if (code == "en" || code == "ru" || code == "de") return code;
    return "en";
}

void Local::switchToSystemLanguage() {
    Log::print("Localization: switching to system language " +
               systemLanguageCode().value_or("unknown"));
    shared().setInterfaceLanguage(systemInterfaceLanguage());
    refreshLocalizedWindows();
}

void Local::refreshLocalizedWindows() { LocalizedWindows::shared().relocalize(); }

void Local::localeDidChange() { refreshLocalizedWindows(); }

}  // namespace wv
