#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>

#include "cloud/WVCloudKeyValue.h"
#include "cloud/tests/CloudFixture.h"
#include "platform/cloudkit/InstallationFile.h"
#include "platform/plist/Value.h"

namespace wv::testing {
namespace {

class KeyValueTest : public CloudFixture {
  protected:
    static plist::Dictionary settings(int64_t speedType) {
        plist::Dictionary d;
        d.set("language", plist::Value(int64_t(3)));
        d.set("speedType", plist::Value(speedType));
        return d;
    }
};

TEST_F(KeyValueTest, SettingsReachAnotherInstallationAndEqualOnesAreNotWrittenAgain) {
    Installation& a = install("A", "alice", false);
    Installation& b = install("B", "alice", false);
    WVCloudKeyValue storeA(*a.container);
    WVCloudKeyValue storeB(*b.container);
    std::vector<std::vector<std::string>> heard;
    auto subscription = storeB.didChange.subscribe(
        [&](const std::vector<std::string>& keys) { heard.push_back(keys); });
    EXPECT_EQ(heard, (std::vector<std::vector<std::string>>{{}}));  // the empty list first

    storeA.save(settings(1));
    EXPECT_EQ(linesStartingWith("Save to iCloud: ").size(), 1u);
    storeA.save(settings(1));
    EXPECT_TRUE(logged("Save to iCloud: SKIPPED"));
    pumpFor(0.05);
    storeB.synchronize();
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[1], (std::vector<std::string>{"config"}));
    EXPECT_EQ(storeB.dictionaryForKey("config"), settings(1));
    // What B holds is what it would save: nothing goes back.
    log_.clear();
    storeB.save(settings(1));
    EXPECT_TRUE(logged("Save to iCloud: SKIPPED"));

    // A later change is noticed by the container's poll without asking.
    storeA.save(settings(0));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(storeB.dictionaryForKey("config"), settings(0));
    subscription.dispose();
}

TEST_F(KeyValueTest, ASaveSendsOnlyWhatChangedHereOverWhatOthersChanged) {
    Installation& a = install("A", "alice", false);
    Installation& b = install("B", "alice", false);
    WVCloudKeyValue storeA(*a.container);
    WVCloudKeyValue storeB(*b.container);
    auto speedTypeIn = [](const std::optional<plist::Dictionary>& d) -> std::optional<int64_t> {
        const plist::Value* value = d ? d->find("speedType") : nullptr;
        const int64_t* raw = value ? value->get<int64_t>() : nullptr;
        return raw ? std::optional<int64_t>(*raw) : std::nullopt;
    };
    const plist::Dictionary started = settings(1);
    storeA.save(started);
    storeB.synchronize();
    ASSERT_TRUE(pumpUntil([&] { return storeB.dictionaryForKey("config") == started; }));

    // A has started typing and ignores what B changes from here on; its store takes it anyway.
    storeB.save(settings(0));
    storeA.synchronize();
    ASSERT_TRUE(pumpUntil([&] { return speedTypeIn(storeA.dictionaryForKey("config")) == 0; }));

    // A quits without having changed anything, then changes one setting, then another.
    plist::Dictionary soundOff = started;
    soundOff.set("soundOn", plist::Value(false));
    plist::Dictionary otherLanguage = soundOff;
    otherLanguage.set("language", plist::Value(int64_t(4)));
    struct Step {
        plist::Dictionary saved;
        const char* changedHere;
    };
    for (const Step& step :
         {Step{started, nullptr}, Step{soundOff, "soundOn"}, Step{otherLanguage, "language"}}) {
        storeA.save(step.saved);
        auto stored = storeA.dictionaryForKey("config");
        ASSERT_TRUE(stored);
        EXPECT_EQ(speedTypeIn(stored), 0) << "B's change undone by A's save of "
                                          << (step.changedHere ? step.changedHere : "nothing");
        if (step.changedHere) {
            const plist::Value* value = stored->find(step.changedHere);
            ASSERT_TRUE(value) << step.changedHere;
            EXPECT_EQ(*value, *step.saved.find(step.changedHere)) << step.changedHere;
        }
    }
    ASSERT_TRUE(pumpUntil([&] {
        auto there = storeB.dictionaryForKey("config");
        return there && there->find("soundOn") && there->find("language") &&
               *there->find("language") == plist::Value(int64_t(4));
    }));
    EXPECT_EQ(speedTypeIn(storeB.dictionaryForKey("config")), 0);
}

TEST_F(KeyValueTest, TheFirstSaveOfARunSendsNothingThatWasNotChangedSinceTheStart) {
    Installation& a = install("A", "alice", false);
    Installation& b = install("B", "alice", false);
    auto storeA = std::make_unique<WVCloudKeyValue>(*a.container);
    WVCloudKeyValue storeB(*b.container);
    storeA->save(settings(1));
    storeB.synchronize();
    ASSERT_TRUE(pumpUntil([&] { return storeB.dictionaryForKey("config") == settings(1); }));
    storeB.save(settings(0));
    storeA->synchronize();
    ASSERT_TRUE(pumpUntil([&] { return storeA->dictionaryForKey("config") == settings(0); }));

    // A's next run starts from its own settings file, which still holds the old value, and
    // quits without a change.
    storeA = std::make_unique<WVCloudKeyValue>(*a.container);
    storeA->settingsLoaded(settings(1), true);
    storeA->save(settings(1));
    EXPECT_EQ(storeA->dictionaryForKey("config"), settings(0));
    EXPECT_TRUE(logged("Save to iCloud: SKIPPED"));
}

// The settings of one installation from before it joined the cloud, and a new one's defaults.
plist::Dictionary ownSettings() {
    plist::Dictionary d;
    d.set("speedType", plist::Value(int64_t(0)));
    d.set("difficultyEng", plist::Value(int64_t(1)));
    d.set("pressEnterCounter", plist::Value(int64_t(1)));
    d.set("soundOn", plist::Value(true));
    return d;
}

plist::Dictionary defaultSettings() {
    plist::Dictionary d;
    d.set("speedType", plist::Value(int64_t(0)));
    d.set("difficultyEng", plist::Value(int64_t(0)));
    d.set("pressEnterCounter", plist::Value(int64_t(0)));
    d.set("soundOn", plist::Value(true));
    return d;
}

plist::Dictionary with(plist::Dictionary d, const std::string& key, plist::Value value) {
    d.set(key, std::move(value));
    return d;
}

// The settings an installation holding `mine` would change on taking `arrived`.
std::vector<std::string> changedBy(const std::optional<plist::Dictionary>& arrived,
                                   const plist::Dictionary& mine) {
    std::vector<std::string> keys;
    if (!arrived) return keys;
    for (const auto& [key, value] : *arrived) {
        const plist::Value* here = mine.find(key);
        if (!here || !(*here == value)) keys.push_back(key);
    }
    return keys;
}

// A start and quit that change nothing send nothing over what the cloud holds; a new
// installation's first change sends that change, not its defaults with it; the settings an
// installation had before it joined go where the cloud holds none.
TEST_F(KeyValueTest, ANewInstallationSendsItsChangeAndNotItsDefaults) {
    Installation& a = install("A", "alice", false);
    Installation& b = install("B", "alice", false);
    WVCloudKeyValue storeA(*a.container);
    WVCloudKeyValue storeB(*b.container);
    storeA.settingsLoaded(ownSettings(), true);
    storeA.synchronize();
    storeA.save(ownSettings());
    EXPECT_TRUE(logged("Save to iCloud: SKIPPED")) << "A sent again settings it did not change";
    // B starts when A has long finished its start.
    ASSERT_TRUE(pumpUntil([&] { return !a.container->core()->installationFile()->hasDirty(); }));

    storeB.settingsLoaded(defaultSettings(), false);
    storeB.synchronize();
    storeB.save(with(defaultSettings(), "speedType", plist::Value(int64_t(1))));
    const plist::Dictionary expected = with(ownSettings(), "speedType", plist::Value(int64_t(1)));
    EXPECT_TRUE(pumpUntil([&] {
        return storeA.dictionaryForKey("config") == expected &&
               storeB.dictionaryForKey("config") == expected;
    }));
    EXPECT_EQ(changedBy(storeA.dictionaryForKey("config"), ownSettings()),
              std::vector<std::string>{"speedType"});
}

// A change that may not have reached the cloud is sent again at the next start: merged over
// what others changed meanwhile, not over it. Here the value went through, but the program
// ended before it could note so.
TEST_F(KeyValueTest, AChangeSentAgainAtTheNextStartKeepsOthersNewerChanges) {
    Installation* a = &install("A", "alice", false);
    Installation& b = install("B", "alice", false);
    auto storeA = std::make_unique<WVCloudKeyValue>(*a->container);
    WVCloudKeyValue storeB(*b.container);
    const plist::Dictionary started = ownSettings();
    storeA->save(started);
    storeB.synchronize();
    ASSERT_TRUE(pumpUntil([&] { return storeB.dictionaryForKey("config") == started; }));

    // A's learner turns the sound off while A cannot reach the cloud: the change waits in A's
    // file to be sent.
    ASSERT_FALSE(control().setNetworkDown(a->identifier(), true));
    const plist::Dictionary mine = with(started, "soundOn", plist::Value(false));
    storeA->save(mine);
    ASSERT_TRUE(
        pumpUntil([&] { return !linesStartingWith("cloud key-value exchange failed").empty(); }));
    const auto file = a->folder / ck::InstallationFile::kFileName;
    const auto unsent = plist::readFile(file);
    ASSERT_TRUE(unsent);
    ASSERT_FALSE(control().setNetworkDown(a->identifier(), false));
    loop_.advance(1.5);  // past the wait after the failure
    ASSERT_TRUE(pumpUntil([&] { return storeB.dictionaryForKey("config") == mine; }));
    storeA.reset();
    quit(*a);
    ASSERT_TRUE(plist::writeFile(file, *unsent));

    // B changes the speed unit; then A starts again and changes nothing.
    const plist::Dictionary changedByB = with(mine, "speedType", plist::Value(int64_t(1)));
    storeB.save(changedByB);
    const auto lastWriter = [&] {
        const ck::Table stored = control().inspect("keyvalues");
        const size_t writer =
            size_t(std::find(stored.columns.begin(), stored.columns.end(), "writer") -
                   stored.columns.begin());
        return stored.rows.size() == 1 && writer < stored.rows[0].size() ? stored.rows[0][writer]
                                                                         : std::string();
    };
    ASSERT_TRUE(pumpUntil([&] { return lastWriter() == b.identifier(); }));
    a = &install("A", "alice", false);
    storeA = std::make_unique<WVCloudKeyValue>(*a->container);
    storeA->settingsLoaded(mine, true);
    storeA->synchronize();
    EXPECT_TRUE(pumpUntil([&] { return storeA->dictionaryForKey("config") == changedByB; }))
        << "A never took B's change";
    pumpFor(0.5);
    EXPECT_EQ(storeB.dictionaryForKey("config"), changedByB) << "A's start undid B's change";
}

TEST_F(KeyValueTest, OnlyServerChangesAndTheFirstSyncArePublished) {
    Installation& a = install("A", "alice", false);
    WVCloudKeyValue store(*a.container);
    std::vector<std::vector<std::string>> heard;
    auto subscription = store.didChange.subscribe(
        [&](const std::vector<std::string>& keys) { heard.push_back(keys); });
    heard.clear();
    struct Case {
        std::map<std::string, std::any> userInfo;
        bool published;
    };
    const std::vector<std::string> keys = {"config"};
    const std::vector<Case> cases = {
        {{{ck::KeyValueStore::kChangeReasonKey, std::any(int64_t(0))},
          {ck::KeyValueStore::kChangedKeysKey, std::any(keys)}},
         true},
        {{{ck::KeyValueStore::kChangeReasonKey, std::any(int64_t(1))},
          {ck::KeyValueStore::kChangedKeysKey, std::any(keys)}},
         true},
        {{{ck::KeyValueStore::kChangeReasonKey, std::any(int64_t(2))},
          {ck::KeyValueStore::kChangedKeysKey, std::any(keys)}},
         false},
        {{{ck::KeyValueStore::kChangeReasonKey, std::any(int64_t(3))},
          {ck::KeyValueStore::kChangedKeysKey, std::any(keys)}},
         false},
        {{{ck::KeyValueStore::kChangeReasonKey, std::any(int64_t(-1))},
          {ck::KeyValueStore::kChangedKeysKey, std::any(keys)}},
         false},
        {{{ck::KeyValueStore::kChangeReasonKey, std::any(std::string("0"))},
          {ck::KeyValueStore::kChangedKeysKey, std::any(keys)}},
         false},
        {{{ck::KeyValueStore::kChangeReasonKey, std::any(int64_t(0))},
          {ck::KeyValueStore::kChangedKeysKey, std::any(std::string("config"))}},
         false},
        {{}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        heard.clear();
        NotificationCenter::defaultCenter().post(
            ck::KeyValueStore::kDidChangeExternallyNotification, &store.store(), cases[i].userInfo);
        EXPECT_EQ(heard.size(), cases[i].published ? 1u : 0u) << "case " << i;
    }
    // Once the typing screen has ended the stream, nothing more is heard.
    store.didChange.onCompleted();
    heard.clear();
    NotificationCenter::defaultCenter().post(ck::KeyValueStore::kDidChangeExternallyNotification,
                                             &store.store(), cases[0].userInfo);
    EXPECT_TRUE(heard.empty());
    subscription.dispose();
}

}  // namespace
}  // namespace wv::testing
