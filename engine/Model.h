#pragma once

#include <filesystem>
#include <memory>

#include "engine/AutoLearning.h"
#include "engine/LessonStats.h"
#include "engine/WVTextLine.h"
#include "engine/services/ModelServices.h"
#include "languages/LangRoot.h"
#include "platform/plist/Forward.h"
#include "platform/rx/DisposeBag.h"
#include "storage/Config.h"

namespace wv {

// The hub of the program: owns the settings, the statistics store, the line being typed,
// automatic difficulty, the languages and the cloud services, wires them together, loads the
// settings once and saves them after every announced change. The program uses one instance
// (`model()`); tests may build their own. Main thread only.
class Model {
  public:
    // Empty services are replaced by do-nothing ones; an empty `makeGenerator` gives every
    // language the engine's generator over the bundle's word databases.
    explicit Model(ModelServices services = {}, WordGeneratorFactory makeGenerator = {});
    virtual ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // The services the instance of `model()` is built with. Takes effect only before that
    // instance exists (the application calls it first thing); false afterwards.
    static bool setSharedServices(ModelServices services);
    // Ends the instance of `model()` and forgets its services: the next `model()` builds a new
    // one over the folders of that moment, as a new process would. Tests only, between tests:
    // nothing may hold a part of the old instance any more.
    static void discardSharedForTesting();

    Config& config() { return *config_; }
    LessonStats& stats() { return *stats_; }
    WVTextLine& textLine() { return *textLine_; }
    AutoLearning& learningAssist() { return *learningAssist_; }
    LangRoot& langRoot() { return *langRoot_; }
    WVCloudProtocol& cloud() { return *cloud_; }
    WVCloudKeyValueProtocol& cloudKeyValue() { return *cloudKeyValue_; }

    // Reads "config.plist" once at start-up; a missing or unreadable file is a first launch,
    // which takes the settings the cloud key-value store already holds, if it holds any.
    virtual void loadConfig();
    // Writes the settings of the program and of every language; nothing before loadConfig.
    // A setting another copy of the program on the profile changed in the file since this copy
    // last read or wrote it, and this copy did not, keeps the other copy's value there (this
    // copy goes on with its own until it starts again).
    virtual void saveConfig();
    // Makes the interface language follow the learning one, when the learner asked for that.
    virtual void syncInterfaceLanguage();
    // Settings from "config.plist" or from the cloud key-value store.
    void applyConfig(const plist::Dictionary& dictionary);
    // Settings another installation put in the cloud key-value store. A setting the arrived
    // dictionary lacks, or holds as something no setting reads (text, a date, NaN), keeps its
    // value here.
    void applyArrivedConfig(const plist::Dictionary& arrived);
    void setLanguage(const LangData& langData);

    // A speed in characters per minute in the learner's unit, words as long as those of the
    // language being learnt: the speed of the line being typed.
    int displaySpeed(int charactersPerMinute) const;
    // The same with the words of `language`: a record keeps the language it was typed in, and
    // its words per minute do not change with the language learnt now.
    int displaySpeed(int charactersPerMinute, Language language) const;

    bool isLoaded() const { return isLoaded_; }
    // No settings file was found at start-up and nothing has been saved since.
    bool firstLaunch() const { return firstLaunch_; }
    // While true, nothing is saved.
    bool disableSaveUglyHack = false;

    static std::filesystem::path configURL();

  private:
    // The settings of the program and of every language, as the file keeps them.
    plist::Dictionary settingsDictionary() const;

    std::unique_ptr<LangRoot> langRoot_;
    std::unique_ptr<WVCloudKeyValueProtocol> cloudKeyValue_;
    std::unique_ptr<Config> config_;
    std::unique_ptr<LessonStats> stats_;
    std::unique_ptr<WVTextLine> textLine_;
    std::unique_ptr<AutoLearning> learningAssist_;
    std::unique_ptr<WVCloudProtocol> cloud_;
    std::shared_ptr<AnalyticsEvents> analytics_;
    bool isLoaded_ = false;
    bool firstLaunch_ = false;
    // What this copy knew of "config.plist" when it last read or wrote it: other copies of the
    // program on the same profile write the file too.
    struct LastSync;
    std::unique_ptr<LastSync> lastSync_;
    // Last, so the subscriptions end before anything they reach goes away.
    rx::DisposeBag bag_;
};

// The program's hub, made on first use.
Model& model();
// `Model::displaySpeed` of the program's hub.
int displaySpeed(int charactersPerMinute);
int displaySpeed(int charactersPerMinute, Language language);
// A speed in characters per minute as words per minute: the ceiling of the quotient, worked
// out in single precision. A ratio that is not a positive number leaves the speed as it is.
int wordsPerMinute(int charactersPerMinute, float wpmRatio);
// Whether the process runs under the test harness ("XCInjectBundleInto" in the environment,
// whatever its value); read afresh at every call.
bool isRunningTests();

}  // namespace wv
