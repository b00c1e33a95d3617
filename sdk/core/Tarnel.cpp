/*
 * Implements the process-wide SDK object. Construction fixes the installation and execution
 * identifiers and builds the identifier model and the settings and onboarding manager. start()
 * runs once: it checks the kit arguments, adds or reorders kits by what is linked, starts each
 * kit, then hands the API key and kit versions to the manager for onboarding and the settings
 * download. Configuration comes from the Info.plist "Tarnel" dictionary (installation mode 1), or
 * in Orvelle mode (mode 2) from a hashed app ID in a service plist. The API key, the config and
 * the kit list are cached under mutex_.
 */
#include "sdk/core/Tarnel.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/OnceToken.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Text.h"
#include "platform/plist/BundleInfo.h"
#include "sdk/core/QXUserDefaults.h"
#include "sdk/core/TRNApplicationIdentiferModel.h"
#include "sdk/core/TRNException.h"
#include "sdk/core/TRNHashing.h"
#include "sdk/core/TRNSettings.h"
#include "sdk/core/TRNSettingsOnboardingManager.h"

namespace wv {

namespace {

constexpr const char* kEntryClassName = "Tarnel";

// A kit argument holds either a class pointer or an instance; anything not holding a class pointer
// is read as an instance and its kitClass is returned. The result may be null, and runStart checks
// for that.
const TRNKitClass* classOf(const TRNKitArgument& argument) {
    if (auto* cls = std::get_if<const TRNKitClass*>(&argument)) return *cls;
    return std::get<TRNKitInstance>(argument).kitClass;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Renders the map one `"key" = "value";` line per entry, indented four spaces, in the map's key
// order; for example {a: 1} gives "{\n    \"a\" = \"1\";\n}", and an empty map gives "{\n}".
std::string describeMap(const std::map<std::string, std::string>& map) {
    std::string out = "{\n";
    for (const auto& [key, value] : map)
        out += "    " + quoted(key) + " = " + quoted(value) + ";\n";
    return out + "}";
}

// A switch's truth; none for absence or any other kind. Text counts only when it plainly says
// yes or no, as the crash kit reads its own switches in Info.plist: read the lenient way,
// "enabled" and "on" turned crash reporting off.
std::optional<bool> switchValue(const plist::Value* value) {
    if (!value) return std::nullopt;
    if (auto* s = value->get<std::string>()) return TRNSettings::truthOfText(*s);
    if (auto* b = value->get<bool>()) return *b;
    if (auto* i = value->get<int64_t>()) return *i != 0;
    if (auto* d = value->get<double>()) return *d != 0.0;
    return std::nullopt;
}

// A kit without the TRNKit declaration is accepted only when its shared instance exists and
// provides start, bundleIdentifier and version, because runStart calls start() and
// kitVersionsByKitBundleIdentifier calls the other two. The caller must have checked that
// sharedInstance itself is set.
bool legacyInstanceIsComplete(const TRNKitClass& kit) {
    auto instance = kit.sharedInstance();
    return instance && instance->start && instance->bundleIdentifier && instance->version;
}

}  // namespace

// A function-local static, so it is built on the first call even when several threads race to it.
// The empty executable path makes the constructor choose the identifier model that reads the
// running program.
Tarnel& Tarnel::sharedSDK() {
    static Tarnel shared(QXUserDefaults::standardUserDefaults(), {});
    return shared;
}

Tarnel& Tarnel::with(const std::vector<TRNKitArgument>& kits) { return sharedSDK().start(kits); }

// The OnceToken means repeated calls register only one observer. The token sits in an atomic
// static so the handler can remove itself, and exchange(0) lets only the first delivery that sees
// a nonzero token go on to removal and orvelleReady().
void Tarnel::load() {
    static OnceToken once;
    once.call([] {
        static std::atomic<NotificationCenter::ObserverToken> token{0};
        token = NotificationCenter::defaultCenter().addObserver(
            kOrvelleReadyNotification, nullptr, [](const Notification&) {
                const auto mine = token.exchange(0);
                if (mine == 0) return;
                NotificationCenter::defaultCenter().removeObserver(mine);
                sharedSDK().orvelleReady();
            });
    });
}

Tarnel::Tarnel(QXUserDefaults& store, const std::filesystem::path& executable) : store_(store) {
    bool refused = false;
    // A stored valid UUID is reused and isFirstInstall_ stays false. Otherwise a new UUID is
    // generated and written to the store.
    if (auto stored = readInstallationUUID(&refused)) {
        installID_ = *stored;
    } else {
        // An identity that was refused is made anew for an installation that is not new.
        isFirstInstall_ = !refused;
        installID_ = generateInstallationUUID();
    }
    // The execution identifier is new for every object: a fresh UUID with its hyphens removed and
    // lowercased, so "1B4E28BA-2FA1-11D2-883F-0016D3CCA427" becomes the 32 characters
    // "1b4e28ba2fa111d2883f0016d3cca427".
    std::string execution = TRNGenerateUUIDString();
    execution.erase(std::remove(execution.begin(), execution.end(), '-'), execution.end());
    std::transform(execution.begin(), execution.end(), execution.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    executionIdentifier_ = execution;
    applicationIdentifierModel_ =
        executable.empty()
            ? TRNApplicationIdentiferModel::initWithInstallID(installID_)
            : TRNApplicationIdentiferModel::initWithInstallID(installID_, executable);
    // The manager gets `this` as its owner, which is why the destructor detaches it before the
    // object goes away.
    settingsAndOnboardingManager_ =
        TRNSettingsOnboardingManager::initWithApplicationIdentifierModel(
            applicationIdentifierModel_, this);
}

Tarnel::~Tarnel() {
    // The conversation may still be running on the network thread: it must not reach back.
    settingsAndOnboardingManager_->detachFromOwner();
    settingsAndOnboardingManager_->finishNetworkingSession();
    // The observer is removed under the same lock that observeOrvelleReadiness and its handler
    // take.
    std::lock_guard lock(orvelleMutex_);
    if (orvelleObserver_) NotificationCenter::defaultCenter().removeObserver(*orvelleObserver_);
}

static_assert(QXUserDefaults::kInstallIDKey == std::string_view(Tarnel::kInstallIDKey),
              "the store reads a linked file only for the identity Tarnel keeps there");

// Only a non-empty string is examined. A missing value, a value of another type or an empty string
// returns none without touching `refused`, so the constructor counts that as a first install.
// `refused` must point to a valid bool, and it is written only on the non-UUID path.
std::optional<std::string> Tarnel::readInstallationUUID(bool* refused) {
    auto value = store_.objectForKeyByMigratingFromNSUserDefaults(kInstallIDKey);
    if (value && value->is<std::string>() && !value->get<std::string>()->empty()) {
        const std::string& stored = *value->get<std::string>();
        if (TRNIsUUIDString(stored)) return stored;
        *refused = true;
        // It goes into a header of every request: a huge one had each refused as too large, a
        // line break in it every request's header refused.
        Log::system("[Tarnel] The stored installation identifier '" + logText(stored) +
                    "' is no UUID; a new one is made");
    }
    return std::nullopt;
}

std::string Tarnel::generateInstallationUUID() {
    std::string uuid = TRNGenerateUUIDString();
    // The new identity is saved and synchronized before it is returned.
    store_.setString(uuid, kInstallIDKey);
    store_.synchronize();
    return uuid;
}

std::optional<std::string> Tarnel::instanceIdentifier() const {
    if (!applicationIdentifierModel_) return std::nullopt;
    return applicationIdentifierModel_->instanceIdentifier();
}

Tarnel& Tarnel::start(const std::vector<TRNKitArgument>& kits) {
    {
        // startState_ moves NotStarted → Running → Done. A call from another thread while the
        // start is Running waits for Done, so it returns only once the first start has finished. A
        // reentrant call from the starting thread itself (for example, from a kit's
        // initialization) skips the wait, which could never end. Either way the later call only
        // logs.
        std::unique_lock lock(startMutex_);
        if (startState_ != StartState::NotStarted) {
            if (startState_ == StartState::Running && startThread_ != std::this_thread::get_id()) {
                startDone_.wait(lock, [&] { return startState_ == StartState::Done; });
            }
            lock.unlock();
            Log::system(
                "[Tarnel] [Tarnel +with] called multiple times. Only the first call is honored, "
                "please pass all kits you wish to initialize");
            return *this;
        }
        startState_ = StartState::Running;
        startThread_ = std::this_thread::get_id();
    }
    // This guard marks the start Done and wakes any waiters even when runStart throws, so waiting
    // threads are not blocked forever and no later call retries.
    struct Finish {
        Tarnel* self;
        ~Finish() {
            std::lock_guard lock(self->startMutex_);
            self->startState_ = StartState::Done;
            self->startDone_.notify_all();
        }
    } finish{this};
    runStart(kits);
    return *this;
}

void Tarnel::runStart(const std::vector<TRNKitArgument>& kits) {
    // Without an API key nothing is started, yet the start still counts as Done. APIKey() can also
    // throw through tarnelConfig() when Info.plist is invalid.
    if (!APIKey()) return;

    std::vector<const TRNKitClass*> classes;
    // Declared kits are accepted. Legacy kits with a shared instance log an upgrade hint and are
    // accepted only if complete. Anything else, including a null class, throws before
    // setKitClasses runs, so no kit is started.
    for (const auto& argument : kits) {
        const TRNKitClass* kit = classOf(argument);
        const std::string name = kit ? kit->name : "(null)";
        if (kit && kit->declaresTRNKit) {
            classes.push_back(kit);
            continue;
        }
        if (kit && kit->sharedInstance) {
            Log::system(std::string("[") + kEntryClassName +
                        "] Please upgrade to the latest version of " + quoted(name));
            if (legacyInstanceIsComplete(*kit)) {
                classes.push_back(kit);
                continue;
            }
        }
        throw TRNException(std::string("[") + kEntryClassName + "] It appears that " +
                           quoted(name) +
                           " is not a valid Tarnel Kit. Please make sure you only pass Tarnel "
                           "Kits to [Tarnel with:].");
    }

    auto contains = [&](std::string_view name) {
        return std::any_of(classes.begin(), classes.end(),
                           [&](const TRNKitClass* k) { return k->name == name; });
    };
    // Plurio is appended only when Quellix is linked and among the kits, and Plurio is found,
    // declares TRNKit and was not passed already.
    const TRNKitClass* plurio = TRNKitClassNamed("Plurio");
    if (TRNClassIsLinked("Quellix") && plurio && contains("Quellix") && plurio->declaresTRNKit &&
        !contains("Plurio")) {
        classes.push_back(plurio);
    }
    if (TRNClassIsLinked("Appsee")) {
        // rotate moves the matching kit to the front and keeps the others in order: [A, B, X, C]
        // becomes [X, A, B, C].
        auto appsee = std::find_if(classes.begin(), classes.end(),
                                   [](const TRNKitClass* k) { return k->name == "Appsee"; });
        if (appsee != classes.end()) std::rotate(classes.begin(), appsee, appsee + 1);
    }
    if (TRNClassIsLinked("HADReachAds")) classes.push_back(&AdReachKit());

    // The list is stored before any kit starts, so the version map built afterwards reflects the
    // final order and additions.
    setKitClasses(classes);
    // In list order, declared kits run their optional initializeIfNeeded, and legacy kits have
    // start() called on their shared instance.
    for (const TRNKitClass* kit : classes) {
        if (kit->declaresTRNKit) {
            if (kit->initializeIfNeeded) kit->initializeIfNeeded();
        } else if (auto instance = kit->sharedInstance()) {
            instance->start();
        }
    }
    // Onboarding comes last, after every kit in the list has been started.
    onboardAppAndDownloadSettings();
}

void Tarnel::onboardAppAndDownloadSettings() {
    const auto versions = kitVersionsByKitBundleIdentifier();
    // This method is public and may run without a key; that gives an empty string.
    settingsAndOnboardingManager_->beginSettingsAndOnboardingOperations(APIKey().value_or(""),
                                                                        versions);
}

TRNSettings::Dictionary Tarnel::settings() const {
    return settingsAndOnboardingManager_->settingsModel()->settingsDictionary();
}

// Kits that lack either the bundle identifier function or the version function are skipped. When
// two kits share a bundle identifier, the later one in the list wins. The SDK's own entry is
// written last, so it overrides any kit that claims the same identifier.
std::map<std::string, std::string> Tarnel::kitVersionsByKitBundleIdentifier() {
    std::map<std::string, std::string> versions;
    for (const TRNKitClass* kit : kitClasses()) {
        if (kit->declaresTRNKit) {
            if (kit->bundleIdentifier && kit->kitDisplayVersion) {
                versions[kit->bundleIdentifier()] = kit->kitDisplayVersion();
            }
        } else if (auto instance = kit->sharedInstance ? kit->sharedInstance() : nullptr) {
            if (instance->bundleIdentifier && instance->version) {
                versions[instance->bundleIdentifier()] = instance->version();
            }
        }
    }
    versions[kKitIdentifier] = kDisplayVersion;
    if (debug()) Log::system("[Tarnel] Initialized with kit versions: " + describeMap(versions));
    return versions;
}

// The key is resolved outside mutex_ because tarnelConfig() takes mutex_ itself, and std::mutex is
// not recursive. Only a key that was found is cached, so a missing key is looked for again on each
// call. Two threads may resolve at once; the last write wins.
std::optional<std::string> Tarnel::APIKey() {
    {
        std::lock_guard lock(mutex_);
        if (apiKey_) return apiKey_;
    }
    auto key = orvelleMode() ? orvelleAPIKey() : resolveAPIKey();
    if (key) {
        std::lock_guard lock(mutex_);
        apiKey_ = key;
    }
    return key;
}

void Tarnel::setAPIKey(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    apiKey_ = std::move(key);
}

// Config from setTarnelConfig, or the empty config cached while in Orvelle mode, may lack
// "APIKey". In that case none is returned and the absence is logged.
std::optional<std::string> Tarnel::resolveAPIKey() {
    const plist::Dictionary config = tarnelConfig();
    if (const plist::Value* key = config.find("APIKey"); key && key->is<std::string>()) {
        return *key->get<std::string>();
    }
    Log::system(
        "[Tarnel] Tarnel API Key is nil! Tarnel won't work unless there is a valid API Key setup "
        "in Info.plist");
    return std::nullopt;
}

// A missing plist path, an unreadable file or a non-dictionary root, or a missing, non-string or
// empty HALVARD_APP_ID each log and give none.
std::optional<std::string> Tarnel::orvelleAPIKey() {
    auto path = Bundle::main().pathForResource("HalvardService-Info", "plist");
    if (!path) {
        Log::system("[Tarnel] HalvardService-Info.plist path unavailable");
        return std::nullopt;
    }
    auto file = plist::readFile(*path);
    const plist::Dictionary* service = file ? file->get<plist::Dictionary>() : nullptr;
    const plist::Value* id = service ? service->find("HALVARD_APP_ID") : nullptr;
    const std::string* appID = id ? id->get<std::string>() : nullptr;
    if (!appID || appID->empty()) {
        Log::system("[Tarnel] HalvardService-Info.plist key HALVARD_APP_ID unavailable");
        return std::nullopt;
    }
    // The key is the first 40 of the 64 hex characters of the app ID's SHA-256 digest, so the same
    // app ID always gives the same key.
    return TRNSHA256HexDigest(appID->data(), appID->size()).substr(0, 40);
}

std::optional<std::string> Tarnel::advertisingToken() const {
    std::lock_guard lock(mutex_);
    return advertisingToken_;
}

void Tarnel::setAdvertisingToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    advertisingToken_ = std::move(token);
}

// Returns a copy made under the lock, so callers iterate without holding mutex_.
std::vector<const TRNKitClass*> Tarnel::kitClasses() const {
    std::lock_guard lock(mutex_);
    return kitClasses_;
}

void Tarnel::setKitClasses(std::vector<const TRNKitClass*> kits) {
    std::lock_guard lock(mutex_);
    kitClasses_ = std::move(kits);
}

// Outside Orvelle mode, Info.plist is validated and the mode is set to 1, which makes a later
// orvelleReady() return early. If validation throws, nothing is cached and the next call validates
// again. In Orvelle mode an empty dictionary is cached.
plist::Dictionary Tarnel::tarnelConfig() {
    {
        std::lock_guard lock(mutex_);
        if (tarnelConfig_) return *tarnelConfig_;
    }
    plist::Dictionary config;
    if (!orvelleMode()) {
        config = validTarnelConfigFromInfoPlist(BundleInfo::main()->infoDictionary());
        setInstallationMode(1);
    }
    std::lock_guard lock(mutex_);
    tarnelConfig_ = config;
    return config;
}

// Passing none clears the cache, so the next tarnelConfig() reads Info.plist again.
void Tarnel::setTarnelConfig(std::optional<plist::Dictionary> config) {
    std::lock_guard lock(mutex_);
    tarnelConfig_ = std::move(config);
}

plist::Dictionary Tarnel::validTarnelConfigFromInfoPlist(
    const std::optional<plist::Dictionary>& info) {
    const std::string prefix = std::string("[") + kEntryClassName + "] ";
    // A missing Info.plist, a non-dictionary "Tarnel" or a non-string APIKey throws. A "Kits"
    // value that is not an array only logs, and the config is still returned.
    if (!info) throw TRNException(prefix + "Cannot find Info.plist.");
    const plist::Value* tarnel = info->find("Tarnel");
    if (!tarnel || !tarnel->is<plist::Dictionary>()) {
        throw TRNException(prefix + "Value of Info.plist key \"Tarnel\" must be a NSDictionary.");
    }
    const auto& config = *tarnel->get<plist::Dictionary>();
    if (const plist::Value* kits = config.find("Kits"); !kits || !kits->is<plist::Array>()) {
        Log::system("[Tarnel] " + prefix +
                    "Value of Info.plist[Tarnel][Kits] should be a NSArray.");
    }
    if (const plist::Value* key = config.find("APIKey"); !key || !key->is<std::string>()) {
        throw TRNException(prefix +
                           "Value of Info.plist[Tarnel][APIKey] must contain your Tarnel API Key.");
    }
    return config;
}

std::optional<plist::Dictionary> Tarnel::configurationDictionaryForKitClass(
    const TRNKitClass& kitClass) {
    // Forwards to the shared object, wrapping the class reference as a class-pointer argument.
    return sharedSDK().configurationDictionaryForKit(&kitClass);
}

// The first Kits entry whose "KitName" string equals the class name decides the result: its
// "KitInfo" dictionary, or an empty dictionary when "KitInfo" is absent or of another type. This
// separates a listed kit from an unlisted one, which gives none. Non-dictionary entries are
// skipped. A null class or a missing Kits array also gives none. tarnelConfig() may throw here.
std::optional<plist::Dictionary> Tarnel::configurationDictionaryForKit(const TRNKitArgument& kit) {
    const TRNKitClass* cls = classOf(kit);
    const plist::Dictionary config = tarnelConfig();
    const plist::Value* kits = config.find("Kits");
    const plist::Array* entries = kits ? kits->get<plist::Array>() : nullptr;
    if (!cls || !entries) return std::nullopt;
    for (const auto& entry : *entries) {
        const auto* fields = entry.get<plist::Dictionary>();
        const plist::Value* name = fields ? fields->find("KitName") : nullptr;
        if (!name || !name->is<std::string>() || *name->get<std::string>() != cls->name) continue;
        const plist::Value* info = fields->find("KitInfo");
        if (info && info->is<plist::Dictionary>()) return *info->get<plist::Dictionary>();
        return plist::Dictionary();
    }
    return std::nullopt;
}

void Tarnel::observeOrvelleReadiness() {
    std::lock_guard lock(orvelleMutex_);
    // A second call while an observer is registered does nothing.
    if (orvelleObserver_) return;
    orvelleObserver_ = NotificationCenter::defaultCenter().addObserver(
        kOrvelleReadyNotification, nullptr, [this](const Notification&) {
            {
                std::lock_guard lock(orvelleMutex_);
                // The handler removes itself and clears the token under the lock, so a second
                // delivery finds no token and returns. It then calls orvelleReady() outside the
                // lock, so the start never runs while orvelleMutex_ is held.
                if (!orvelleObserver_) return;
                NotificationCenter::defaultCenter().removeObserver(*orvelleObserver_);
                orvelleObserver_.reset();
            }
            orvelleReady();
        });
}

void Tarnel::orvelleReady() {
    auto info = BundleInfo::main();
    // Apps configured through an Info.plist "Tarnel" key, or already in mode 1 from reading that
    // config, ignore the readiness notification.
    if (info->objectForInfoDictionaryKey("Tarnel")) return;
    if (installationMode() == 1) return;
    // Orvelle mode is set before the start, so APIKey() in runStart takes the hashed app ID path.
    setInstallationMode(2);
    constexpr const char* kSwitch = "orvelle_quellix_collection_enabled";
    // The optional equals false only when the switch plainly says no. An absent or unreadable
    // value lets initialization go on.
    if (switchValue(info->objectForInfoDictionaryKey(kSwitch)) == false) {
        if (debug()) {
            Log::system(
                std::string("[Tarnel] Quellix initialization disabled via Info.plist key ") +
                kSwitch);
        }
        return;
    }
    const TRNKitClass* quellix = TRNKitClassNamed("Quellix");
    if (!quellix) {
        Log::system(std::string("[Tarnel] [") + kEntryClassName +
                    "] Attempting to initialize Quellix via Orvelle but could not find Quellix.");
        return;
    }
    // If a start has already run, this call only logs.
    start({quellix});
}

}  // namespace wv
