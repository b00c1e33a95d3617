// The crash kit's public class: one object, one start, the legacy start, the debug switch,
// the delegate's warnings and the relay of reports between the controller and the
// application's delegate.
#include <gtest/gtest.h>

#include <csignal>
#include <type_traits>

#include "KitTestSupport.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/PlatformException.h"
#include "sdk/core/Tarnel.h"
#include "sdk/crash/kit/QXCrashReportingController.h"
#include "sdk/crash/kit/QXReport.h"
#include "sdk/crash/kit/Quellix.h"
#include "sdk/crash/report/QXFileManager.h"
#include "sdk/crash/report/QXInternalReport.h"

namespace wv {
namespace {

using test::KitTempFolder;
using test::RecordingPlurio;

const char* const kVersionLine = "[Quellix] Version 3.10.1 (129)";
// An identifier as the kit core writes it under the same key.
const char* const kHistoricInstall = "5B0E8A52-7C1D-4F0B-9E3A-61D2C4B8A7F0";

// The two static_asserts rule out default and copy construction, so sharedInstance and init are
// the only ways to get an object. Both must hand back the same pointer on every call, which is
// what the three comparisons check.
TEST(QuellixObject, EveryAllocationYieldsTheSharedObject) {
    static_assert(!std::is_default_constructible_v<Quellix>);
    static_assert(!std::is_copy_constructible_v<Quellix>);
    auto shared = Quellix::sharedInstance();
    ASSERT_TRUE(shared);
    EXPECT_EQ(Quellix::init(), shared);
    EXPECT_EQ(Quellix::init(), Quellix::init());
}

TEST(QuellixObject, TheKitClassIsFoundByName) {
    // load registers the class before the name lookup. The lookup must return the very object that
    // kitClass returns (an address compare, not a value compare), and the versions the core reads
    // from it must match what the instance reports.
    Quellix::load();
    const TRNKitClass& kit = Quellix::kitClass();
    EXPECT_EQ(TRNKitClassNamed("Quellix"), &kit);
    EXPECT_TRUE(kit.declaresTRNKit);
    EXPECT_EQ(kit.bundleIdentifier(), "com.balvik.quellix.mac");
    EXPECT_EQ(kit.kitDisplayVersion(), "3.10.1");
    EXPECT_EQ(kit.kitBuildVersion(), "129");
    EXPECT_TRUE(kit.initializeIfNeeded);
    EXPECT_EQ(Quellix::sharedInstance()->version(), "3.10.1");
}

// A test run in a process of its own ends that process at once; the folders its test main made
// must not stay behind in the temporary folder, one more at every run of the suite.
TEST(KitFreshProcess, LeavesNoFolderOfItsTestMainBehind) {
    // Named by the parent; the child, whose test main moved the home folder, finds it inherited.
    const std::filesystem::path note = std::filesystem::path(std::getenv("HOME")) / "child-folder";
    // With overwrite set to 0, a value that is already set survives. So in the child the variable
    // still holds the parent's path, and the child writes its note into the parent's home even
    // though its own HOME points elsewhere.
    setenv("WV_KIT_CHILD_NOTE", note.c_str(), 0);
    // In the child, the code only records where its test main put the program folder and then
    // returns. The checks run in the parent after the child has ended.
    if (test::inFreshProcess()) {
        std::ofstream(std::getenv("WV_KIT_CHILD_NOTE")) << test::programFolder().string();
        return;
    }
    // Removed once it has served, so no child process started later by the suite inherits a stale
    // note path.
    unsetenv("WV_KIT_CHILD_NOTE");
    const std::string childFolder = test::readText(note);
    // An empty read means the child never wrote its note, and the folder checks below would then
    // prove nothing. That is why this is an ASSERT and not an EXPECT.
    ASSERT_FALSE(childFolder.empty());
    // The child's folder must differ from the parent's, because otherwise the existence check
    // would be looking at the parent's own live folder.
    EXPECT_NE(std::filesystem::path(childFolder), test::programFolder());
    EXPECT_FALSE(std::filesystem::exists(childFolder)) << childFolder;
}

TEST(QuellixStart, RunsOnceHoweverItIsAskedAndStartsTheAnalyticsKit) {
    // The shared object keeps its started state for the life of the process, so each start
    // scenario runs in a fresh process and never sees an earlier start.
    WV_IN_FRESH_PROCESS();
    LogCapture log;
    ManualRunLoop loop;
    RecordingPlurio plurio;
    auto kit = Quellix::sharedInstance();
    EXPECT_FALSE(kit->isQuellixStarted());

    // Three routes to a start are taken in a row: the class hook, the instance's start and the
    // core's with. The single version line counted below shows that only the first of them did any
    // work.
    Quellix::initializeIfNeeded();
    kit->start();
    Tarnel::with({&Quellix::kitClass()});

    EXPECT_EQ(log.count(kVersionLine), 1u);
    EXPECT_TRUE(kit->isQuellixStarted());
    EXPECT_FALSE(log.contains("[Quellix] Crash reporting could not be initialized"));
    // No beta here: neither the controller nor the analytics kit gets a token.
    EXPECT_FALSE(kit->betaController());
    // RecordingPlurio keeps one entry per start of the analytics kit. A single entry that is empty
    // shows that no beta token was handed on.
    ASSERT_EQ(plurio.starts().size(), 1u);
    EXPECT_FALSE(plurio.starts()[0]);

    auto controller = kit->crashReportingController();
    ASSERT_TRUE(controller);
    // After the start, the active folder holds exactly one entry, named by the core's execution
    // identifier: the report folder of this run.
    const auto active = controller->fileManager()->activePathContents();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].filename(), Tarnel::sharedSDK().executionIdentifier());
    // Lets the controller's queued operations finish before the loop, the log capture and the
    // folders are torn down at the end of the scope.
    controller->operationQueue()->waitUntilAllOperationsAreFinished();
}

TEST(QuellixStart, TheAnalyticsKitStartsWhenCrashReportingCannot) {
    // The report tree cannot be made: where its root should be is a file.
    WV_IN_FRESH_PROCESS([](const std::filesystem::path& folder) {
        // A regular file sits where the report tree's root must be created, so creating that
        // folder fails. The crash-reporting setup breaks, while the rest of the start can go on.
        std::ofstream(folder / "cache" / "com.quellix.data") << "in the way";
    });
    LogCapture log;
    ManualRunLoop loop;
    RecordingPlurio plurio;
    auto kit = Quellix::sharedInstance();
    // The start goes through the core alone. The logged failure, the started flag and the single
    // analytics start together show that a failed crash-reporting setup does not stop the kit from
    // counting as started.
    Tarnel::with({&Quellix::kitClass()});

    EXPECT_TRUE(log.contains("[Quellix] Crash reporting could not be initialized"));
    EXPECT_TRUE(kit->isQuellixStarted());
    EXPECT_EQ(plurio.starts().size(), 1u);
}

TEST(QuellixLegacyStart, StartsTheCoreWithTheGivenKeyAndTheKit) {
    WV_IN_FRESH_PROCESS([](const std::filesystem::path& folder) {
        // The legacy defaults file is written before the kit runs, under the same data folder and
        // file name that the kit reads at start.
        plist::Dictionary defaults;
        defaults.set("com.quellix.iuuid", plist::Value(kHistoricInstall));
        std::filesystem::create_directories(folder / "data" / "com.quellix");
        plist::writeFile(folder / "data" / "com.quellix" / "QXUserDefaults.plist",
                         plist::Value(defaults));
    });
    LogCapture log;
    ManualRunLoop loop;
    RecordingPlurio plurio;
    auto delegate = std::make_shared<QuellixDelegate>();

    // The delegate is passed into the legacy start itself, so it is in place before the start.
    // That is why the late-delegate warning checked below must not appear.
    auto kit = Quellix::startWithAPIKey("LEGACY-KEY", delegate);

    EXPECT_EQ(kit, Quellix::sharedInstance());
    EXPECT_EQ(kit->delegate(), delegate);
    // The legacy start leaves the core's installation mode at 1 and hands the key both to the core
    // and to the kit.
    EXPECT_EQ(Tarnel::sharedSDK().installationMode(), 1u);
    EXPECT_EQ(Tarnel::sharedSDK().APIKey(), "LEGACY-KEY");
    EXPECT_EQ(kit->APIKey(), "LEGACY-KEY");
    EXPECT_TRUE(kit->isQuellixStarted());
    EXPECT_EQ(plurio.starts().size(), 1u);
    EXPECT_FALSE(log.contains("[Quellix] Warning, setting delegate after start. Make sure to set "
                              "the Quellix delegate before calling startWithAPIKey:.., or "
                              "+[Tarnel with...] to avoid missing some delegate callbacks."));
    // The legacy defaults' installation identifier wins over the kit core's.
    EXPECT_EQ(kit->getHistoricInstallID(), kHistoricInstall);
    // The kit's installID and the controller's identifier both take the historic value, so reports
    // from this install carry the identifier found in the defaults file.
    EXPECT_EQ(kit->installID(), kHistoricInstall);
    EXPECT_EQ(kit->crashReportingController()->installIdentifier(), kHistoricInstall);

    // A second legacy start, deprecated form included, starts nothing more.
    Quellix::startWithAPIKeyAfterDelay("OTHER-KEY", 5.0);
    // The deprecated form logs its warning even though it starts nothing. The version line and the
    // analytics start each stay at one.
    EXPECT_TRUE(log.contains("[Quellix] Warning, startWithAPIKey:afterDelay: is deprecated."));
    EXPECT_EQ(log.count(kVersionLine), 1u);
    EXPECT_EQ(plurio.starts().size(), 1u);
    kit->crashReportingController()->operationQueue()->waitUntilAllOperationsAreFinished();
}

TEST(QuellixLegacyStart, AfterAStartThroughOrvelleOnlyWarns) {
    WV_IN_FRESH_PROCESS();
    LogCapture log;
    ManualRunLoop loop;
    RecordingPlurio plurio;
    // Setting the core's mode to 2 by hand before the legacy start puts the kit in the case this
    // scenario names. The legacy start then only warns.
    Tarnel::sharedSDK().setInstallationMode(2);

    auto kit = Quellix::startWithAPIKey("LEGACY-KEY");

    EXPECT_TRUE(log.contains(
        "[Quellix] Warning, calling startWithAPIKey:... after [ORVApp configure] or "
        "OrvelleApp.configure() is not supported"));
    // The legacy start still moves the mode to 1, yet the kit stays unstarted, the analytics kit
    // gets no start and the core keeps its own key.
    EXPECT_EQ(Tarnel::sharedSDK().installationMode(), 1u);
    EXPECT_FALSE(kit->isQuellixStarted());
    EXPECT_TRUE(plurio.starts().empty());
    EXPECT_NE(Tarnel::sharedSDK().APIKey(), "LEGACY-KEY");
}

TEST(QuellixLegacyDefaults, OnlyAReadableFileCounts) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> make;
        std::optional<std::string> expected;
    };
    // Only a readable property-list file that holds a string under the key gives an identifier. A
    // missing file, a folder, an unparsable file, a missing key or a number under the key all give
    // nullopt.
    const std::vector<Case> cases = {
        {"missing", [](const std::filesystem::path&) {}, std::nullopt},
        {"a folder", [](const std::filesystem::path& f) { std::filesystem::create_directories(f); },
         std::nullopt},
        {"garbage", [](const std::filesystem::path& f) { std::ofstream(f) << "<plist><dict"; },
         std::nullopt},
        {"no identifier",
         [](const std::filesystem::path& f) {
             plist::Dictionary d;
             d.set("other", plist::Value("x"));
             plist::writeFile(f, plist::Value(d));
         },
         std::nullopt},
        {"an identifier of the wrong kind",
         [](const std::filesystem::path& f) {
             plist::Dictionary d;
             d.set("com.quellix.iuuid", plist::Value(int64_t(7)));
             plist::writeFile(f, plist::Value(d));
         },
         std::nullopt},
        {"an identifier",
         [](const std::filesystem::path& f) {
             plist::Dictionary d;
             d.set("com.quellix.iuuid", plist::Value(kHistoricInstall));
             plist::writeFile(f, plist::Value(d));
         },
         kHistoricInstall},
    };
    // XDG_DATA_HOME is process-wide and each case points it at its own folder. The old value is
    // therefore saved here and put back, or the variable is removed, after the loop.
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous)
                                                      : std::nullopt;
    for (const auto& c : cases) {
        // A new temporary folder per case, so no case can read the file an earlier case wrote.
        KitTempFolder data;
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        std::filesystem::create_directories(data / "com.quellix");
        c.make(data / "com.quellix" / "QXUserDefaults.plist");
        // The same shared instance gives a different answer in each case, so getHistoricInstallID
        // reads the file again on every call rather than keeping a value from before.
        auto kit = Quellix::sharedInstance();
        EXPECT_EQ(kit->getHistoricInstallID(), c.expected) << c.name;
        // When no historic identifier is read, installID falls back to the core's own. value_or
        // picks that fallback for the expected value.
        EXPECT_EQ(kit->installID(), c.expected.value_or(Tarnel::sharedSDK().installID()))
            << c.name;
    }
    if (saved) {
        setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

// The historic identifier goes into every report, its upload and the log, as the kit core's
// does: only a UUID, the shape written under that key, is taken. Any other (100 KB of it, a
// header or a log line after it, terminal escapes) counts as none, with one escaped line, and
// the kit core's identifier stands.
TEST(QuellixLegacyDefaults, AHistoricIdentifierThatIsNoUUIDIsNone) {
    struct Case {
        const char* what;
        std::string stored;
        bool taken;
    };
    // Lowercase hex is accepted. Braces, a non-hex character, anything after the 36 characters (a
    // header, a newline with escapes) and the empty string are all rejected.
    const Case cases[] = {
        {"a UUID", kHistoricInstall, true},
        {"in small letters", "5b0e8a52-7c1d-4f0b-9e3a-61d2c4b8a7f0", true},
        {"huge", std::string(100000, 'A'), false},
        {"a header after it", std::string(kHistoricInstall) + "\r\nX-Injected: 1", false},
        {"a forged log line", std::string(kHistoricInstall) + "\n[Quellix] forged\x1b[2J", false},
        {"braced", "{5B0E8A52-7C1D-4F0B-9E3A-61D2C4B8A7F0}", false},
        {"no hex", "5B0E8A52-7C1D-4F0B-9E3A-61D2C4B8A7FG", false},
        {"empty", "", false},
    };
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KitTempFolder data;
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        std::filesystem::create_directories(data / "com.quellix");
        plist::Dictionary d;
        d.set("com.quellix.iuuid", plist::Value(c.stored));
        plist::writeFile(data / "com.quellix" / "QXUserDefaults.plist", plist::Value(d));
        auto kit = Quellix::sharedInstance();
        // The log capture starts only after the defaults file is written, so it holds just the
        // lines from the two lookups below.
        LogCapture log;
        EXPECT_EQ(kit->getHistoricInstallID(),
                  c.taken ? std::optional<std::string>(c.stored) : std::nullopt);
        EXPECT_EQ(kit->installID(), c.taken ? c.stored : Tarnel::sharedSDK().installID());
        // An accepted identifier logs nothing at all.
        if (c.taken) {
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        // logText escapes the stored value, so CR, LF and escape bytes from the file cannot split
        // the log line or forge a new one.
        const std::string line = "[Quellix] The historic installation identifier '" +
                                 logText(c.stored) + "' is no UUID; it is not used";
        // Exactly two identical lines: one from getHistoricInstallID and one from installID. Each
        // lookup checks the file anew and logs its own rejection.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line}));
    }
    if (saved) {
        setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

// The switch follows its argument: false turns debug logging off, not on.
TEST(QuellixDebugMode, HonoursItsArgument) {
    WV_IN_FRESH_PROCESS();
    LogCapture log;
    ManualRunLoop loop;
    auto kit = Quellix::sharedInstance();
    const std::string lateWarning =
        "[Quellix] Warning, consider enabling debug mode before starting Quellix";

    // Before any start, the switch reaches the core in both directions and logs no warning.
    kit->setDebugMode(true);
    EXPECT_TRUE(kit->debugMode());
    EXPECT_TRUE(Tarnel::sharedSDK().debug());
    kit->setDebugMode(false);
    EXPECT_FALSE(kit->debugMode());
    EXPECT_FALSE(Tarnel::sharedSDK().debug());
    EXPECT_FALSE(log.contains(lateWarning));

    kit->setDebugMode(true);
    // The start happens while debug mode is on. The host line below is logged only in that case.
    Quellix::initializeIfNeeded();
    // Debug mode was on at start: the host line is there.
    bool hostLine = false;
    // Any line with the prefix counts, wherever it falls among the captured lines.
    for (const auto& line : log.lines()) hostLine |= line.starts_with("[Quellix] Running on ");
    EXPECT_TRUE(hostLine);

    // Turning debug mode off after the start still reaches the core, but it logs the late warning.
    // The count is one because only this call came after the start.
    kit->setDebugMode(false);
    EXPECT_FALSE(Tarnel::sharedSDK().debug());
    EXPECT_EQ(log.count(lateWarning), 1u);
    kit->crashReportingController()->operationQueue()->waitUntilAllOperationsAreFinished();
}

TEST(QuellixDelegateWarnings, DeprecatedMethodsAreNamedOnTheMainQueue) {
    WV_IN_FRESH_PROCESS();
    LogCapture log;
    ManualRunLoop loop;
    auto kit = Quellix::sharedInstance();
    auto delegate = std::make_shared<QuellixDelegate>();
    // Only a deprecated callback is set, which is enough for the deprecated-method warning.
    delegate->quellixDidDetectCrashDuringPreviousExecution = [](Quellix&) {};
    kit->setDelegate(delegate);
    Quellix::initializeIfNeeded();

    const std::string warning = "[Quellix] The Quellix delegate '" +
                                QuellixDelegateDescription(*delegate) +
                                "' implements deprecated methods.  Please see Quellix.h for "
                                "details.";
    // The deprecated-method check is queued on the main queue, so nothing has been logged before
    // the loop runs.
    EXPECT_FALSE(log.contains(warning)) << "the check waits for the main queue";
    loop.runUntilIdle();
    EXPECT_EQ(log.count(warning), 1u);
    // Without the background-session callback, and outside an extension, the extension warning
    // must not appear.
    EXPECT_FALSE(log.contains(
        "[Quellix] Background sessions are not supported in extensions. Please see Quellix.h "
        "for details."));

    // Replacing the delegate after the start logs the late-delegate warning.
    kit->setDelegate(std::make_shared<QuellixDelegate>());
    EXPECT_TRUE(log.contains(
        "[Quellix] Warning, setting delegate after start. Make sure to set the Quellix delegate "
        "before calling startWithAPIKey:.., or +[Tarnel with...] to avoid missing some "
        "delegate callbacks."));
    kit->crashReportingController()->operationQueue()->waitUntilAllOperationsAreFinished();
}

TEST(QuellixDelegateWarnings, BackgroundSessionsInAnExtension) {
    WV_IN_FRESH_PROCESS([](const std::filesystem::path& folder) {
        plist::Dictionary extension;
        extension.set("NSExtensionPointIdentifier", plist::Value("com.wovanu.widget"));
        plist::Dictionary extra;
        extra.set("NSExtension", plist::Value(extension));
        // The bundle's NSExtension entry with an extension point makes the process count as an
        // extension.
        test::writeBundle(folder / "bundle", extra);
    });
    LogCapture log;
    ManualRunLoop loop;
    auto kit = Quellix::sharedInstance();
    auto delegate = std::make_shared<QuellixDelegate>();
    // A delegate that answers yes in an extension triggers the warning, which the main queue logs
    // once.
    delegate->quellixCanUseBackgroundSessions = [](Quellix&) { return true; };
    kit->setDelegate(delegate);
    Quellix::initializeIfNeeded();
    loop.runUntilIdle();
    EXPECT_EQ(log.count("[Quellix] Background sessions are not supported in extensions. Please "
                        "see Quellix.h for details."),
              1u);
    // Without its own answer, an extension uses no background sessions.
    auto controller = kit->crashReportingController();
    // The kit passes on the delegate's yes even in an extension. With the delegate gone, the
    // answer falls to false.
    EXPECT_TRUE(kit->reportingControllerCanUseBackgroundSessions(*controller));
    kit->setDelegate(nullptr);
    EXPECT_FALSE(kit->reportingControllerCanUseBackgroundSessions(*controller));
    controller->operationQueue()->waitUntilAllOperationsAreFinished();
}

// The public setters reach the run's own report folder, each in its store under its key.
TEST(QuellixUserLogging, TheSettersWriteIntoThisRunsReport) {
    WV_IN_FRESH_PROCESS();
    LogCapture log;
    ManualRunLoop loop;
    auto kit = Quellix::sharedInstance();
    Quellix::initializeIfNeeded();
    ASSERT_TRUE(kit->isQuellixStarted());

    kit->setUserIdentifier("u-1");
    kit->setUserName("Ada");
    kit->setUserEmail("ada@example.org");
    // The later nullopt clears the email that was set just before: the compacted store then gives
    // no value for its key.
    kit->setUserEmail(std::nullopt);
    kit->setDevelopmentPlatformName("C++");
    kit->setDevelopmentPlatformVersion("20");
    kit->setObjectValue(std::string("blue"), "colour");
    kit->setIntValue(-7, "count");
    kit->setBoolValue(true, "flag");
    kit->setFloatValue(1.5f, "ratio");
    kit->setObjectValue(std::string("gone"), "removed");
    // An empty std::any removes the key, which is why "removed" is missing from the expected user
    // entries.
    kit->setObjectValue(std::any(), "removed");

    const auto run = kit->crashReportingController()->fileManager()->activePath() /
                     Tarnel::sharedSDK().executionIdentifier();
    auto entries = [&](const char* incremental, const char* compacted) {
        const std::string i = (run / incremental).string();
        const std::string c = (run / compacted).string();
        // Reads the run's incremental and compacted records back as the kit wrote them. An
        // unreadable store gives an empty set through value_or.
        QXUserLoggingKVStorage storage{i.c_str(), c.c_str(), 64, 64};
        return QXUserLoggingGetCompactedKVEntries(&storage, true).value_or(QXUserLoggingKVEntries{});
    };
    const auto user = entries("user_incremental_kv.qxrecord", "user_compacted_kv.qxrecord");
    // Values are stored as text: -7 becomes "-7", true becomes "1" and 1.5f becomes "1.5". Keys
    // are set by setObjectValue and the typed setters alike.
    EXPECT_EQ(user, (QXUserLoggingKVEntries{
                        {"colour", "blue"}, {"count", "-7"}, {"flag", "1"}, {"ratio", "1.5"}}));
    const auto internal =
        entries("internal_incremental_kv.qxrecord", "internal_compacted_kv.qxrecord");
    const std::map<std::string, std::optional<std::string>> expected = {
        {"com.quellix.user-id", "u-1"},
        {"com.quellix.user-name", "Ada"},
        {"com.quellix.user-email", std::nullopt},
        {"com.quellix.development-platform-name", "C++"},
        {"com.quellix.development-platform-version", "20"},
    };
    for (const auto& [key, value] : expected) {
        const auto found = internal.find(key);
        EXPECT_EQ(found == internal.end() ? std::nullopt : std::optional(found->second), value)
            << key;
    }

    // The error and the custom exception each leave their record file in the run's folder by the
    // time the call returns. The existence checks run before waiting on the queue.
    kit->recordError(Error{"com.wovanu.test", 42, {}}, QXUserInfo{{"lesson", std::string("3")}});
    kit->recordCustomExceptionName("LessonError", "no words", {QXStackFrame::stackFrameWithAddress(0x1234)});
    EXPECT_TRUE(std::filesystem::exists(run / "errors_a.qxrecord"));
    EXPECT_TRUE(std::filesystem::exists(run / "custom_exception_a.qxrecord"));
    kit->crashReportingController()->operationQueue()->waitUntilAllOperationsAreFinished();
}

TEST(QuellixTestCalls, TheTestExceptionAndTheTestCrash) {
    try {
        Quellix::throwException();
        ADD_FAILURE() << "nothing was raised";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.name(), "QuellixTestException");
        EXPECT_EQ(e.reason(), "This is an Objective-C exception using for testing.");
    }
    // The threadsafe death-test style runs the crash in a freshly started child, so the signal
    // does not end this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Quellix::crash must end the child by SIGILL. The empty matcher accepts any output.
    EXPECT_EXIT(Quellix::crash(), ::testing::KilledBySignal(SIGILL), "");
}

// ---- The relay between the controller and the application's delegate ----

// A report folder of an earlier run: metadata always, a crash record when asked.
std::shared_ptr<QXInternalReport> writeReport(const std::filesystem::path& folder, bool crash) {
    // The metadata record carries the run's start time (1700000000 seconds) and its session id
    // "run-9". A signal record is written only when crash is true, and that is what makes the
    // report a crash.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "metadata.qxrecord")
        << R"({"identity":{"api_key":"k","started_at":1700000000,"session_id":"run-9"}})" << "\n";
    if (crash) std::ofstream(folder / "signal.qxrecord") << R"({"signal":{"number":11}})" << "\n";
    // reportWithPath builds the report from the folder's records. SetUp asserts that it is not
    // null.
    return QXInternalReport::reportWithPath(folder);
}

class QuellixRelay : public ::testing::Test {
  protected:
    void SetUp() override {
        report_ = writeReport(folder_ / "run-9", true);
        ASSERT_TRUE(report_);
        // The controller works on its own tree folder, apart from the earlier run's folder, and is
        // given the shared kit.
        controller_ = QXCrashReportingController::create(
            std::make_shared<QXFileManager>(folder_ / "tree"), kit_);
    }
    // kit_ is the process-wide shared object, so a delegate left set here would carry into the
    // next relay scenario.
    void TearDown() override { kit_->setDelegate(nullptr); }

    // The handler as the controller would give it, counting its calls.
    QXCrashReportingControllerDelegate::SubmitHandler handler() {
        // Records each answer given to the controller's handler, so a scenario can see whether an
        // answer came, how many came and with what value.
        return [this](bool submit) { answers_.push_back(submit); };
    }

    LogCapture log_;
    ManualRunLoop loop_;
    KitTempFolder folder_;
    std::shared_ptr<Quellix> kit_ = Quellix::sharedInstance();
    std::shared_ptr<QXInternalReport> report_;
    std::shared_ptr<QXCrashReportingController> controller_;
    std::vector<bool> answers_;
};

TEST_F(QuellixRelay, WhoMustBeInformed) {
    struct Case {
        const char* name;
        std::function<void(QuellixDelegate&)> implement;
        bool mustInform;
    };
    // Only the two questions and the deprecated notice that carries a report oblige the kit to
    // inform. The crash callback alone does not.
    const std::vector<Case> cases = {
        {"nothing", [](QuellixDelegate&) {}, false},
        {"only the crash callback",
         [](QuellixDelegate& d) { d.quellixDidDetectCrash = [](Quellix&) {}; }, false},
        {"the question with a handler",
         [](QuellixDelegate& d) {
             d.quellixDidDetectReportForLastExecutionCompletionHandler =
                 [](const std::shared_ptr<QXReport>&, QuellixDelegate::CompletionHandler) {};
         },
         true},
        {"the older question",
         [](QuellixDelegate& d) {
             d.quellixDidDetectReportForLastExecution = [](const std::shared_ptr<QXReport>&) {};
         },
         true},
        {"a deprecated crash notice",
         [](QuellixDelegate& d) {
             d.quellixDidDetectCrashDuringPreviousExecutionReport =
                 [](Quellix&, const std::shared_ptr<QXReport>&) {};
         },
         true},
    };
    // With no delegate at all, nothing needs to be informed.
    EXPECT_FALSE(kit_->reportingControllerMustInformDelegateOfReports(*controller_))
        << "without a delegate";
    for (const auto& c : cases) {
        auto delegate = std::make_shared<QuellixDelegate>();
        c.implement(*delegate);
        kit_->setDelegate(delegate);
        EXPECT_EQ(kit_->reportingControllerMustInformDelegateOfReports(*controller_),
                  c.mustInform)
            << c.name;
    }
}

TEST_F(QuellixRelay, TheHandlerGoesToTheDelegateAsItCameAndTheNoticesFollowOnTheMainQueue) {
    auto delegate = std::make_shared<QuellixDelegate>();
    std::shared_ptr<QXReport> asked;
    QuellixDelegate::CompletionHandler kept;
    std::vector<std::string> order;
    delegate->quellixDidDetectReportForLastExecutionCompletionHandler =
        [&](const std::shared_ptr<QXReport>& report, QuellixDelegate::CompletionHandler h) {
            order.push_back("question");
            asked = report;
            kept = std::move(h);
        };
    delegate->quellixDidDetectCrashDuringPreviousExecutionReport =
        [&](Quellix& kit, const std::shared_ptr<QXReport>& report) {
            EXPECT_EQ(&kit, kit_.get());
            EXPECT_EQ(report, asked);
            order.push_back("crash with report");
        };
    delegate->quellixDidDetectCrashDuringPreviousExecution = [&](Quellix&) {
        order.push_back("crash");
    };
    kit_->setDelegate(delegate);

    // The relay passes the handler on untouched. The delegate keeps it, and only the delegate's
    // later call with false reaches answers_.
    kit_->reportingControllerDidDetectReportForLastExecution(*controller_, report_, handler());

    // The question is asked synchronously, on the calling thread, while the report is still
    // writable.
    ASSERT_TRUE(asked) << "asked on the starting thread, during the call";
    EXPECT_FALSE(asked->readOnly()) << "the delegate may still add to the report";
    EXPECT_EQ(asked->identifier(), "run-9");
    EXPECT_EQ(order, std::vector<std::string>{"question"});
    EXPECT_TRUE(answers_.empty()) << "only the delegate answers";
    // The two crash notices are queued on the main queue. They run in this order, with the report
    // first, when the loop drains.
    loop_.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"question", "crash with report", "crash"}));
    kept(false);
    EXPECT_EQ(answers_, std::vector<bool>{false});
}

TEST_F(QuellixRelay, TheOlderQuestionGetsAFrozenReportAndTheReportIsSent) {
    auto delegate = std::make_shared<QuellixDelegate>();
    std::shared_ptr<QXReport> told;
    delegate->quellixDidDetectReportForLastExecution = [&](const std::shared_ptr<QXReport>& r) {
        told = r;
    };
    kit_->setDelegate(delegate);

    kit_->reportingControllerDidDetectReportForLastExecution(*controller_, report_, handler());

    // With only the older question, the kit answers true at once by itself. The delegate is told
    // later, on the main queue, with a read-only report that is marked as a crash.
    EXPECT_EQ(answers_, std::vector<bool>{true});
    EXPECT_FALSE(told) << "told on the main queue";
    loop_.runUntilIdle();
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->readOnly());
    EXPECT_TRUE(told->isCrash());
}

TEST_F(QuellixRelay, WithoutAQuestionTheReportIsSent) {
    // Without a delegate, and with one that has only the crash callback, the kit answers true at
    // once. Nothing is queued: runUntilIdle reports 0.
    kit_->reportingControllerDidDetectReportForLastExecution(*controller_, report_, handler());
    auto delegate = std::make_shared<QuellixDelegate>();
    delegate->quellixDidDetectCrash = [](Quellix&) {};
    kit_->setDelegate(delegate);
    kit_->reportingControllerDidDetectReportForLastExecution(*controller_, report_, handler());
    EXPECT_EQ(answers_, (std::vector<bool>{true, true}));
    EXPECT_EQ(loop_.runUntilIdle(), 0u);
}

TEST_F(QuellixRelay, ACrashOfAnEarlierRunReachesTheAnalyticsKitOnTheMainQueue) {
    RecordingPlurio plurio;
    // The internal notice queues the crash for the analytics kit on the main queue. The date comes
    // from started_at and the run's name from session_id.
    kit_->reportingControllerInternalDidDetectReportForLastExecution(*controller_, report_);
    EXPECT_TRUE(plurio.crashDates().empty());
    loop_.runUntilIdle();
    ASSERT_EQ(plurio.crashDates().size(), 1u);
    EXPECT_EQ(plurio.crashDates()[0], plist::Date(std::chrono::seconds(1700000000)));
    // Named by the crashed run, whose metadata heads the crash event.
    EXPECT_EQ(plurio.crashedRuns(), std::vector<std::optional<std::string>>{"run-9"});

    // A report worth sending that is no crash (a recorded error) is not one.
    auto errorsOnly = writeReport(folder_ / "errors-run", false);
    // An errors record without a signal record makes a report that is no crash, so the crash date
    // count stays at one.
    std::ofstream(folder_ / "errors-run" / "errors_a.qxrecord") << R"({"error":{}})" << "\n";
    kit_->reportingControllerInternalDidDetectReportForLastExecution(*controller_, errorsOnly);
    loop_.runUntilIdle();
    EXPECT_EQ(plurio.crashDates().size(), 1u);
}

TEST_F(QuellixRelay, SignalDeliveryAndTheCrashCallbackFollowTheDelegate) {
    // Without a delegate, no signal is claimed.
    EXPECT_FALSE(kit_->reportingControllerEnsureDeliveryOfUnixSignal(*controller_, SIGSEGV));
    EXPECT_FALSE(kit_->shouldInstallCrashCallback());
    auto delegate = std::make_shared<QuellixDelegate>();
    std::vector<int> asked;
    // With a delegate set, each signal is put to the delegate in turn, and its answer is returned
    // as it came.
    delegate->quellixEnsureDeliveryOfUnixSignal = [&](Quellix&, int signal) {
        asked.push_back(signal);
        return signal == SIGABRT;
    };
    kit_->setDelegate(delegate);
    EXPECT_TRUE(kit_->reportingControllerEnsureDeliveryOfUnixSignal(*controller_, SIGABRT));
    EXPECT_FALSE(kit_->reportingControllerEnsureDeliveryOfUnixSignal(*controller_, SIGSEGV));
    EXPECT_EQ(asked, (std::vector<int>{SIGABRT, SIGSEGV}));
    EXPECT_FALSE(kit_->shouldInstallCrashCallback()) << "no crash callback implemented";
}

TEST_F(QuellixRelay, AnalyticsEventsGoToTheAnalyticsKit) {
    // An event logged while no analytics kit is linked is dropped, which is why only two events
    // are recorded.
    kit_->logEvent("before any kit is linked");
    RecordingPlurio plurio;
    kit_->logEvent("lesson");
    plist::Dictionary attributes;
    attributes.set("level", plist::Value(int64_t(3)));
    kit_->logEvent("level up", attributes);
    const auto events = plurio.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "lesson");
    // An event logged without attributes is recorded with none.
    EXPECT_FALSE(events[0].second);
    EXPECT_EQ(events[1].first, "level up");
    EXPECT_EQ(events[1].second, attributes);
}

// The kit becomes the configuration's "quellix" handler; with no user-script class here the
// script cannot be installed, and a page's message that is no dictionary cannot be recorded.
TEST_F(QuellixRelay, WebViewsGetTheKitAsTheirHandler) {
    webkit::WebViewConfiguration configuration;
    kit_->monitorErrorsForWKWebViewConfiguration(configuration);
    const auto& content = configuration.userContentController();
    EXPECT_EQ(content->scriptMessageHandlerNamed("quellix"),
              std::static_pointer_cast<webkit::ScriptMessageHandler>(kit_));
    EXPECT_TRUE(content->userScripts().empty());
    // The log names the configuration's description, so the failed install can be traced to the
    // configuration it concerns.
    EXPECT_TRUE(log_.contains("[Quellix] Unable to monitor " + configuration.description()));

    const std::string unrecorded = "[Quellix] Unable to record exception from WKWebView";
    plist::Dictionary body;
    body.set("msg", plist::Value("ReferenceError: x is not defined"));
    // postMessage returns true for both messages. A dictionary body is recorded without a log
    // line, while a plain string body logs the unrecorded line once.
    EXPECT_TRUE(content->postMessage("quellix", plist::Value(body)));
    EXPECT_FALSE(log_.contains(unrecorded));
    EXPECT_TRUE(content->postMessage("quellix", plist::Value("just text")));
    EXPECT_EQ(log_.count(unrecorded), 1u);
}

TEST_F(QuellixRelay, WriteOnlyPropertiesLogAndGiveNothing) {
    // Both getters always return nothing and log that the property is write-only.
    EXPECT_FALSE(kit_->developmentPlatformName());
    EXPECT_FALSE(kit_->developmentPlatformVersion());
    EXPECT_TRUE(log_.contains("[Quellix] developmentPlatformName is write-only"));
    EXPECT_TRUE(log_.contains("[Quellix] developmentPlatformVersion is write-only"));
}

}  // namespace
}  // namespace wv
