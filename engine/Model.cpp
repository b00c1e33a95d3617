#include "engine/Model.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "engine/WordGeneratorBase.h"
#include "engine/services/NoCloud.h"
#include "engine/services/NoCloudKeyValue.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"
#include "storage/FS.h"
#include "storage/Local.h"

namespace wv {

namespace {

constexpr int kStatisticsVersion = 4;
constexpr const char* kConfigFile = "config.plist";
constexpr const char* kStatisticsFile = "statistics.db";
constexpr const char* kStatisticsCopyFile = "statisticsCopy.db";
constexpr const char* kCloudSettingsKey = "config";

std::mutex sharedServicesMutex;
ModelServices sharedServices;
bool sharedCreated = false;
// Read on every use of model(), from any thread: made once under the mutex, then only read.
std::atomic<Model*> sharedModel{nullptr};

// The model whose settings the interface-language hooks read; they go back to their defaults
// when it goes away, so no hook ever reaches a destroyed model.
const Model* localHooksOwner = nullptr;

void keepUnreadable(const std::filesystem::path& url) {
    std::error_code ec;
    if (const auto kept = plist::keepUnreadable(url, ec))
        Log::print("Unreadable config file kept as : " + kept->string());
    else
        Log::print("can't keep the unreadable config file " + url.string() + " : " + ec.message());
}

Language languageNamed(const std::string& name) {
    for (int raw = rawValue(Language::en); raw <= rawValue(Language::pr); ++raw) {
        auto language = static_cast<Language>(raw);
        if (languageName(language) == name) return language;
    }
    return Language::en;
}

bool sameValue(const plist::Value* a, const plist::Value* b) { return a && b ? *a == *b : a == b; }

}  // namespace

struct Model::LastSync {
    plist::Dictionary settings;  // this copy's
    plist::Dictionary file;      // as read or written
    // What this copy writes for a setting that nobody has changed since: the settings as
    // loaded (corrected where the file held a value they cannot take), then the file as written.
    plist::Dictionary kept;

    // Each setting as last changed, whichever copy changed it: this copy's value where it
    // changed the setting since, the file's where another copy did. `stored` is the file now;
    // none (missing or unreadable) takes this copy's settings whole. Keys this program does not
    // know (a newer version's settings) stay as the file holds them, after this program's own.
    plist::Dictionary merged(const plist::Dictionary& current,
                             const plist::Dictionary* stored) const {
        if (!stored) return current;
        plist::Dictionary result;
        for (const auto& [key, value] : current) {
            const plist::Value* there = stored->find(key);
            if (!sameValue(settings.find(key), &value)) {
                result.set(key, value);
            } else if (there && !sameValue(file.find(key), there)) {
                result.set(key, *there);
            } else if (const plist::Value* before = kept.find(key)) {
                result.set(key, *before);
            } else {
                result.set(key, value);
            }
        }
        for (const auto& [key, value] : *stored) {
            if (!current.contains(key)) result.set(key, value);
        }
        return result;
    }
};

Model::Model(ModelServices services, WordGeneratorFactory makeGenerator)
    : lastSync_(std::make_unique<LastSync>()) {
    services = services.completed();
    analytics_ = services.analytics;

    langRoot_ = std::make_unique<LangRoot>(
        makeGenerator ? makeGenerator : WordGeneratorFactory(makeLangDataWordGenerator));
    cloudKeyValue_ = services.makeCloudKeyValue();
    if (!cloudKeyValue_) cloudKeyValue_ = std::make_unique<NoCloudKeyValue>();
    config_ = std::make_unique<Config>();

    const auto folder = FS::appSupportURL();
    stats_ = std::make_unique<LessonStats>(folder / kStatisticsFile, kStatisticsVersion);
    // Made once, after the store was opened and brought up to date, then never refreshed.
    // Through the store's own connection: a second descriptor of the file, once closed, would
    // take the store's lock with it, and a file in write-ahead mode still holds committed
    // lines in its log. A file the store could not open is held by no lock of this process.
    std::error_code ec;
    if (!std::filesystem::exists(folder / kStatisticsCopyFile, ec)) {
        if (stats_->db().isOpen())
            stats_->db().copyTo(folder / kStatisticsCopyFile);
        else
            FS::copyFile(folder / kStatisticsFile, folder / kStatisticsCopyFile, true);
    } else {
        // Another copy of the program on this profile may have finished the copy that one
        // killed while making it had begun: nothing would remove that one's half-made file.
        FS::removeAbandonedCopies(folder / kStatisticsCopyFile);
    }

    textLine_ = std::make_unique<WVTextLine>(*stats_);
    learningAssist_ = std::make_unique<AutoLearning>(*stats_);
    cloud_ = services.makeCloud(*stats_);
    if (!cloud_) cloud_ = std::make_unique<NoCloud>();
    stats_->cloud = cloud_.get();

    // Asked at every typo, so a change of the setting counts from the next one.
    textLine_->sound.isOn = [this] { return config_->soundOn(); };
    localUsesLearningLanguage = [this] { return config_->sameLangOfUIAndTyping(); };
    localLearningLanguage = [this] { return std::string(languageName(config_->language())); };
    localHooksOwner = this;
    langRoot_->onUpdate = [this](bool textUpdate) {
        config_->notifyChange(textUpdate ? ConfigUpdate::TextUpdate : ConfigUpdate::Normal);
    };
    config_->onLangDidSet = [this] { syncInterfaceLanguage(); };

    // Fires at once with the current event; nothing is written until the settings are loaded.
    config_->didChange.subscribe([this](const ConfigUpdate&) { saveConfig(); }).disposed(bag_);
}

Model::~Model() {
    bag_.dispose();
    langRoot_->onUpdate = nullptr;
    config_->onLangDidSet = nullptr;
    if (localHooksOwner == this) {
        localUsesLearningLanguage = [] { return false; };
        localLearningLanguage = [] { return std::string("en"); };
        localHooksOwner = nullptr;
    }
}

bool Model::setSharedServices(ModelServices services) {
    std::lock_guard lock(sharedServicesMutex);
    if (sharedCreated) return false;
    sharedServices = std::move(services);
    return true;
}

std::filesystem::path Model::configURL() { return FS::appSupportURL() / kConfigFile; }

void Model::loadConfig() {
    const auto url = configURL();
    std::optional<plist::Value> stored;
    std::error_code ec;
    if (std::filesystem::exists(url, ec)) stored = plist::readFile(url);
    const plist::Dictionary* dictionary = stored ? stored->get<plist::Dictionary>() : nullptr;

    if (!dictionary) {
        // The defaults written from here on would replace the learner's settings for good,
        // and no save could replace a folder standing in the file's place: every setting
        // would last only for the run. A pipe or a device there (or a link to one), which
        // reads as unreadable, would be replaced without a word as well.
        const auto status = std::filesystem::status(url, ec);
        if (std::filesystem::is_regular_file(status) || std::filesystem::is_other(status) ||
            std::filesystem::is_directory(std::filesystem::symlink_status(url, ec)))
            keepUnreadable(url);
        firstLaunch_ = true;
        Log::print("Config file not found : " + url.string());
        Log::print("First lanuch of program");
        Local::switchToSystemLanguage();
        // Calls onLangDidSet and announces the text change.
        config_->setLanguage(languageNamed(Local::systemInterfaceLanguage()));
        if (analyticsEnabled) {
            analytics_->logCustomEvent("firstLaunch",
                                       {{"lang", std::string(languageName(config_->language()))}});
        }
        // A profile that lost its file but kept its cloud installation holds the cloud's
        // settings already, and nothing will arrive to bring them: left on the defaults, it
        // would go on with settings the learner never chose.
        if (auto cloud = cloudKeyValue_->dictionaryForKey(kCloudSettingsKey)) {
            applyArrivedConfig(*cloud);
            // Taken after the learning language, the switch has not reached the interface yet.
            syncInterfaceLanguage();
        }
    } else {
        applyConfig(*dictionary);
        lastSync_->file = *dictionary;
    }
    lastSync_->settings = settingsDictionary();
    lastSync_->kept = lastSync_->settings;
    // What a save that changed nothing would hand over, a newer version's keys included: the
    // store must not take those for this installation's changes.
    cloudKeyValue_->settingsLoaded(lastSync_->merged(lastSync_->settings, dictionary),
                                   dictionary != nullptr);
    isLoaded_ = true;
    cloudKeyValue_->synchronize();
}

void Model::applyConfig(const plist::Dictionary& dictionary) {
    config_->load(dictionary);
    langRoot_->load(dictionary);
    Log::print("Loaded from config file : " + configURL().string());
}

void Model::applyArrivedConfig(const plist::Dictionary& arrived) {
    // An older version sends fewer settings and a damaged copy may hold anything: left to the
    // loaders, each setting missing there, or held as a value its loader refuses (an unknown
    // unit or language, a lesson or layout past the ends), would take its default, and the
    // save that follows would hand those defaults on to every installation as this learner's
    // choices.
    plist::Dictionary settings = settingsDictionary();
    for (const auto& [key, value] : arrived) {
        if (Config::accepts(key, value) || langRoot_->accepts(key, value)) settings.set(key, value);
    }
    applyConfig(settings);
}

plist::Dictionary Model::settingsDictionary() const {
    plist::Dictionary dictionary = config_->toDictionary();
    for (const auto& lang : langRoot_->languages()) {
        for (const auto& [key, value] : lang->toDictionary()) dictionary.set(key, value);
    }
    return dictionary;
}

void Model::saveConfig() {
    if (!isLoaded_ || disableSaveUglyHack) return;
    // Written over the file as it is now, not as this copy read it: a copy that changed
    // nothing since must not undo what another copy changed in the meantime.
    const plist::Dictionary settings = settingsDictionary();
    plist::Dictionary dictionary;
    const auto url = configURL();
    const bool written = plist::updateFile(url, [&](const std::optional<plist::Value>& stored) {
        dictionary =
            lastSync_->merged(settings, stored ? stored->get<plist::Dictionary>() : nullptr);
        return plist::Value(dictionary);
    });
    if (written) {
        *lastSync_ = {settings, dictionary, dictionary};
        firstLaunch_ = false;
        Log::print("Saved config to file : " + url.string());
    } else {
        Log::print("can't write confit file to path : " + url.string());
    }
    cloudKeyValue_->save(dictionary);
}

void Model::syncInterfaceLanguage() {
    if (!config_->sameLangOfUIAndTyping()) return;
    Local::shared().setInterfaceLanguage(localLearningLanguage());
    Local::refreshLocalizedWindows();
}

void Model::setLanguage(const LangData& langData) { config_->setLanguage(langData.type()); }

int Model::displaySpeed(int charactersPerMinute) const {
    return displaySpeed(charactersPerMinute, config_->language());
}

int Model::displaySpeed(int charactersPerMinute, Language language) const {
    if (config_->speedType() != SpeedType::WPM) return charactersPerMinute;
    return wordsPerMinute(charactersPerMinute, langRoot_->getLang(language).wpmRatio());
}

void Model::discardSharedForTesting() {
    std::lock_guard lock(sharedServicesMutex);
    delete sharedModel.exchange(nullptr);
    sharedCreated = false;
    sharedServices = {};
}

Model& model() {
    if (Model* shared = sharedModel.load(std::memory_order_acquire)) return *shared;
    std::lock_guard lock(sharedServicesMutex);
    if (!sharedModel.load(std::memory_order_relaxed)) {
        sharedCreated = true;
        sharedModel.store(new Model(sharedServices), std::memory_order_release);
    }
    return *sharedModel.load(std::memory_order_relaxed);
}

int displaySpeed(int charactersPerMinute) { return model().displaySpeed(charactersPerMinute); }

int displaySpeed(int charactersPerMinute, Language language) {
    return model().displaySpeed(charactersPerMinute, language);
}

int wordsPerMinute(int charactersPerMinute, float wpmRatio) {
    if (!(wpmRatio > 0.0f) || !std::isfinite(wpmRatio)) return charactersPerMinute;
    const float words = std::ceil(float(charactersPerMinute) / wpmRatio);
    constexpr float kLimit = float(std::numeric_limits<int>::max());
    if (words >= kLimit) return std::numeric_limits<int>::max();
    if (words <= -kLimit) return std::numeric_limits<int>::min();
    return int(words);
}

bool isRunningTests() { return std::getenv("XCInjectBundleInto") != nullptr; }

}  // namespace wv
