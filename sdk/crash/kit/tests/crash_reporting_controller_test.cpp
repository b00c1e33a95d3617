#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

#include "ControllerTestSupport.h"
#include "platform/foundation/LogText.h"
#include "sdk/core/ORVAnalyticsClass.h"
#include "sdk/core/Tarnel.h"
#include "sdk/crash/report/QXOVCAnalytics.h"
#include "sdk/crash/report/QXPackageReportOperation.h"

namespace wv {
namespace {

using test::ControllerTest;
using test::ScopedAlert;
using test::ScriptedAlert;
using test::ScriptedDelegate;

using json = nlohmann::json;

// ---------------------------------------------------------------------------------------
// Start

TEST_F(ControllerTest, StartInstallsTheHandlersForThisRunsFolderAndConfiguresTheContext) {
    setSettings({{"session", {{"max_custom_key_value_pairs", 5}, {"log_buffer_size", 1000}}},
                 {"features", {{"collect_logged_exceptions", false}}}});
    delegate_->installCrashCallback = true;
    ASSERT_TRUE(start());

    ASSERT_EQ(surroundings_->initialisations.size(), 1u);
    const QXContextInitData& data = surroundings_->initialisations[0];
    EXPECT_EQ(surroundings_->reportDirectories[0], activeFolder("this-run").string());
    EXPECT_TRUE(std::filesystem::is_directory(activeFolder("this-run")));
    EXPECT_EQ(data.maxCustomKeys, 5u);
    EXPECT_EQ(data.logBufferSize, 1000u);
    EXPECT_EQ(data.errorLogBufferSize, 1000u);
    EXPECT_EQ(data.maxCustomExceptions, 16u);
    EXPECT_EQ(data.errorReportingEnabled, 0);
    EXPECT_EQ(data.customExceptionsEnabled, 0);
    EXPECT_EQ(data.firstInstall, 1);
    EXPECT_EQ(data.exceptionRecordedObject, nullptr);
    EXPECT_EQ(data.customBundleID, nullptr);
    EXPECT_EQ(data.betaToken, nullptr);

    // The crash handler reaches the delegate through the callback object.
    ASSERT_NE(data.crashCallbackObject, nullptr);
    static_cast<QXCrashCallback*>(data.crashCallbackObject)->deliverCrashDelegateCallback();
    EXPECT_EQ(delegate_->crashes.load(), 1);
}

TEST_F(ControllerTest, NoCrashCallbackWhenTheDelegateDoesNotWantOne) {
    ASSERT_TRUE(start());
    EXPECT_EQ(surroundings_->initialisations.at(0).crashCallbackObject, nullptr);
}

TEST_F(ControllerTest, FailuresToStartAreReportedAndLeaveNoHandlers) {
    struct Case {
        const char* what;
        std::function<void(ControllerTest&)> arrange;
        const char* line;
        bool initialises;
    };
    const Case cases[] = {
        {"reporting disabled",
         [](ControllerTest& t) { t.setSettings({{"features", {{"collect_reports", false}}}}); },
         "[Quellix:Crash] Reporting is disabled", false},
        {"handlers not installed",
         [](ControllerTest& t) { t.surroundings_->initialiseSucceeds = false; },
         "[Quellix:Crash] Unable to start crash reporter", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        surroundings_ = std::make_shared<test::Surroundings>();
        log_.clear();
        c.arrange(*this);
        const auto earlier = earlierRun("earlier");
        makeController();
        EXPECT_FALSE(start());
        EXPECT_TRUE(log_.contains(c.line));
        EXPECT_EQ(surroundings_->initialisations.size(), c.initialises ? 1u : 0u);
        drain();
        if (!c.initialises) {
            EXPECT_FALSE(exists(earlier)) << "the folders are emptied when reporting is off";
        }
        controller_.reset();
    }
}

TEST_F(ControllerTest, ABundleWithoutIdentifierCannotStart) {
    auto e = environment();
    e.bundleIdentifier = [] { return std::optional<std::string>(); };
    controller_ = QXCrashReportingController::create(tree_.fileManager, delegate_, e);
    EXPECT_FALSE(start());
    EXPECT_TRUE(log_.contains(
        "[Quellix] An application must have a valid bundle idenifier in its Info.plist"));
    EXPECT_TRUE(surroundings_->initialisations.empty());
}

TEST_F(ControllerTest, TheLaunchMarkerLastsUntilTheMainQueueFirstTurns) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(controller_->launchFailureMarkerPresent());
    EXPECT_FALSE(surroundings_->writtenValue("com.quellix.first-run-loop-time"));
    loop_.runUntilIdle();
    EXPECT_FALSE(controller_->launchFailureMarkerPresent());
    EXPECT_TRUE(surroundings_->writtenValue("com.quellix.first-run-loop-time"));
    EXPECT_EQ(surroundings_->handlerChecks, 0);
    loop_.advance(2.0);
    EXPECT_EQ(surroundings_->handlerChecks, 1) << "the handler checks run two seconds later";
}

// A second copy of the program started at the same moment shares the marker and removes it
// first: the marker this run made is gone, which is all the removal was for, so nothing is said.
TEST_F(ControllerTest, AMarkerAnotherCopyRemovedFirstGoesWithoutALine) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(std::filesystem::remove(controller_->launchFailureMarkerPath()));
    log_.clear();
    loop_.runUntilIdle();
    EXPECT_FALSE(controller_->launchFailureMarkerPresent());
    EXPECT_TRUE(surroundings_->writtenValue("com.quellix.first-run-loop-time"));
    EXPECT_EQ(log_.lines(), std::vector<std::string>{});
}

// The marker is made anew, never opened through what stands at its name: a pipe there held
// every start in the open until somebody read it, and a link had the file it names emptied.
TEST_F(ControllerTest, WhateverStandsAtTheLaunchMarkersNameIsReplacedUnopened) {
    test::TempFolder outside;
    const auto notes = outside / "notes.txt";
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> cases[] = {
        {"a named pipe", [](const auto& marker) { ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0); }},
        {"a link to a file of the user's",
         [&](const auto& marker) { std::filesystem::create_symlink(notes, marker); }},
    };
    for (const auto& [what, place] : cases) {
        SCOPED_TRACE(what);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        test::writeFile(notes, "precious notes");
        makeController();
        const auto marker = controller_->launchFailureMarkerPath();
        place(marker);
        bool started = false;
        EXPECT_TRUE(test::returnsWithoutAReader(marker, [&] { started = start(); }));
        EXPECT_TRUE(started);
        EXPECT_EQ(test::readFile(notes), "precious notes");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(marker)));
        loop_.runUntilIdle();
        EXPECT_FALSE(controller_->launchFailureMarkerPresent());
        drain();
        controller_.reset();
    }
}

TEST_F(ControllerTest, TheTimingKeysHoldTheShortestTextOfTheirMilliseconds) {
    // Ticks of a third of a nanosecond, counted in whole nanoseconds.
    std::atomic<uint64_t> ticks{0};
    QXProfilingSetTimebase({[&] { return ticks.load(); }, 1, 3});
    const QXProfileMark mark = QXProfilingStart();
    ticks = 3703703;  // 1234567 ns
    makeController();
    ASSERT_TRUE(controller_->startWithProfilingMark(mark, std::nullopt));
    ticks = 3703704;  // 1234568 ns by the main queue's first turn
    loop_.runUntilIdle();
    QXProfilingSetTimebase({});

    EXPECT_EQ(surroundings_->writtenValue("com.quellix.kit-start-time"), "1.234567");
    EXPECT_EQ(surroundings_->writtenValue("com.quellix.first-run-loop-time"), "1.234568");
    EXPECT_EQ(surroundings_->writtenValue("com.quellix.in-background"), "0");
}

TEST(QXShortestDecimalText, ReadsBackAsTheSameDouble) {
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1234.5, "1234.5"},
        {0.000001, "0.000001"},
        {42.0, "42"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(QXShortestDecimalText(value), text);
        EXPECT_EQ(std::stod(QXShortestDecimalText(value)), value);
    }
}

TEST_F(ControllerTest, TheMachExceptionMaskTakesTheSignalsTheDelegateWantsDelivered) {
    class Signals : public ScriptedDelegate {
      public:
        explicit Signals(std::vector<int> wanted) : wanted_(std::move(wanted)) {}
        bool reportingControllerEnsureDeliveryOfUnixSignal(QXCrashReportingController&,
                                                           int signal) override {
            asked.push_back(signal);
            return std::find(wanted_.begin(), wanted_.end(), signal) != wanted_.end();
        }
        std::vector<int> asked;

      private:
        std::vector<int> wanted_;
    };
    const std::pair<std::vector<int>, uint32_t> cases[] = {
        {{}, 0},
        {{SIGILL}, 0x4},
        {{SIGTRAP}, 0x40},
        {{SIGFPE}, 0x8},
        {{SIGBUS, SIGSEGV}, 0x2},
        {{SIGABRT, SIGSYS}, 0x400},
        {{SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP}, 0x44e},
    };
    for (const auto& [wanted, mask] : cases) {
        auto d = std::make_shared<Signals>(wanted);
        auto c = QXCrashReportingController::create(tree_.fileManager, d, environment());
        EXPECT_EQ(c->machExceptionMask(), mask);
        EXPECT_EQ(d->asked, (std::vector<int>{SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS,
                                              SIGTRAP}));
    }
    // A delegate that leaves the question unanswered keeps every signal off the list.
    makeController();
    ASSERT_TRUE(start());
    EXPECT_EQ(surroundings_->initialisations.at(0).machExceptionMask, 0u);
}

TEST_F(ControllerTest, TheSettingsAreAskedOnceAndKept) {
    makeController();
    ASSERT_TRUE(start());
    setSettings({{"features", {{"prompt_enabled", true}}}});
    EXPECT_FALSE(controller_->settings().userPromptEnabled());
    EXPECT_EQ(delegate_->settingsAsked, 1);
}

// ---------------------------------------------------------------------------------------
// Earlier reports

TEST_F(ControllerTest, ARunWithNothingToSendIsRemovedAndNotOffered) {
    const auto quiet = earlierRun("quiet", {{"internal_incremental_kv.qxrecord", "{}\n"}});
    ASSERT_TRUE(start());
    drain();
    EXPECT_FALSE(exists(quiet));
    EXPECT_TRUE(delegate_->offered().empty());
    EXPECT_TRUE(delegate_->detected().empty());
    EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(ControllerTest, AFailedLaunchsReportIsSentDuringStartOnlyWhenNobodyMustBeAsked) {
    struct Case {
        const char* what;
        bool marker;
        std::function<void(ControllerTest&)> arrange;
        bool urgent;
    };
    const Case cases[] = {
        {"last launch failed", true, [](ControllerTest&) {}, true},
        {"last launch ended well", false, [](ControllerTest&) {}, false},
        {"urgent reports switched off", true,
         [](ControllerTest&) { setenv("QuellixUrgentReports", "NO", 1); }, false},
        {"a prompt is needed", true,
         [](ControllerTest& t) { t.setSettings({{"features", {{"prompt_enabled", true}}}}); },
         false},
        {"the delegate must be informed", true,
         [](ControllerTest& t) { t.delegate_->mustInform = true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        delegate_->answer.reset();  // nobody answers: only the urgent path sends
        surroundings_ = std::make_shared<test::Surroundings>();
        const size_t before = server_->requestCount();
        c.arrange(*this);
        earlierRun("crashed");
        if (c.marker) markLastLaunchFailed();
        makeController();
        ASSERT_TRUE(start());
        unsetenv("QuellixUrgentReports");
        // An urgent report has reached the server by the time the start returns.
        EXPECT_EQ(server_->requestCount() - before, c.urgent ? 1u : 0u);
        EXPECT_EQ(delegate_->detected(), std::vector<std::string>{"crashed"});
        EXPECT_EQ(delegate_->offered(),
                  c.urgent ? std::vector<std::string>{} : std::vector<std::string>{"crashed"});
        drain();
        controller_.reset();
    }
}

// After a failed launch only the report of the run that died goes during the start; the
// runs before it wait for the delegate as after any launch. Every earlier folder used to go at
// once, each holding the start up to 2 s against a service that does not answer: twenty
// waiting reports held the window for forty seconds while the user typed into it.
TEST_F(ControllerTest, OnlyTheRunThatDiedIsSentDuringStart) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint64_t>> runs;  // folder, start time (0: none)
        std::vector<std::string> sentDuringStart;
        // A link in a folder's place, to a run elsewhere that started later still: it is no
        // run of this kit's, and is offered (to be set aside) like any other folder.
        bool linkToALaterRun = false;
    };
    const Case cases[] = {
        {"the newest of three",
         {{"older", 1700000000}, {"died", 1700000900}, {"oldest", 1}},
         {"died"}},
        // Copies of one folder, or runs started within one second: one of them, not both.
        {"two started in the same second",
         {{"died-a", 1700000900}, {"died-b", 1700000900}},
         {"died-b"}},
        {"none tells when it started", {{"undated-a", 0}, {"undated-b", 0}}, {}},
        {"a link to a later run", {{"died", 1700000900}}, {"died"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        delegate_->answer.reset();  // nobody answers: only the urgent path sends
        const size_t before = server_->requestCount();
        std::vector<std::string> waiting;
        for (const auto& [name, started] : c.runs) {
            const auto folder = earlierRun(name);
            json identity = {{"session_id", name}};
            if (started != 0) identity["started_at"] = started;
            test::writeFile(folder / "metadata.qxrecord",
                            json{{"identity", identity}}.dump() + "\n");
            if (std::find(c.sentDuringStart.begin(), c.sentDuringStart.end(), name) ==
                c.sentDuringStart.end())
                waiting.push_back(name);
        }
        test::TempFolder outside;
        if (c.linkToALaterRun) {
            std::filesystem::create_directories(outside / "run");
            test::writeFile(
                outside / "run" / "metadata.qxrecord",
                json{{"identity", {{"session_id", "linked"}, {"started_at", 1800000000}}}}.dump() +
                    "\n");
            test::writeFile(outside / "run" / "signal.qxrecord", test::kSignalRecord);
            std::filesystem::create_directory_symlink(outside / "run", activeFolder("linked"));
            waiting.push_back("linked");
        }
        markLastLaunchFailed();
        makeController();
        ASSERT_TRUE(start());
        EXPECT_EQ(server_->requestCount() - before, c.sentDuringStart.size());
        drain();
        // The others are offered to the delegate, which has not answered: nothing more went.
        auto offered = delegate_->offered();
        std::sort(offered.begin(), offered.end());
        std::sort(waiting.begin(), waiting.end());
        EXPECT_EQ(offered, waiting);
        EXPECT_EQ(server_->requestCount() - before, c.sentDuringStart.size());
        for (const auto& name : c.sentDuringStart) EXPECT_FALSE(exists(activeFolder(name)));
        for (const auto& name : waiting) EXPECT_TRUE(exists(activeFolder(name)));
        controller_.reset();
    }
}

TEST_F(ControllerTest, UnusableSettingsAndOverridesLeaveTheDefaultsInForce) {
    setSettings({{"features",
                  {{"collect_reports", "maybe"},
                   {"prompt_enabled", {1}},
                   {"collect_logged_exceptions", "sometimes"}}},
                 {"session", {{"max_custom_key_value_pairs", "many"}, {"log_buffer_size", -1}}}});
    test::ScopedEnvironment urgent("QuellixUrgentReports", "perhaps");
    delegate_->answer.reset();
    earlierRun("crashed");
    markLastLaunchFailed();
    ASSERT_TRUE(start()) << "reporting stays on";
    EXPECT_EQ(server_->requestCount(), 1u) << "urgent reports stay allowed, no prompt is needed";
    EXPECT_EQ(surroundings_->initialisations.at(0).maxCustomKeys, 16u);
    for (const char* line :
         {"[Quellix:Crash] Setting 'features/collect_reports' holds no usable value ('maybe'); "
          "the default true holds",
          "[Quellix:Crash] Setting 'features/prompt_enabled' is of the wrong type; its default "
          "holds",
          "[Quellix:Crash] Setting 'session/max_custom_key_value_pairs' holds no usable value "
          "(\"many\"); the default 16 holds",
          "[Quellix:Crash] 'UrgentReports' holds no usable value ('perhaps'); the default true "
          "holds"}) {
        EXPECT_TRUE(log_.contains(line)) << line;
    }
    // Settings that two of the crash-time values share are said once, not once per value.
    for (const char* line :
         {"[Quellix:Crash] Setting 'features/collect_logged_exceptions' holds no usable value "
          "('sometimes'); the default true holds",
          "[Quellix:Crash] Setting 'session/log_buffer_size' holds no usable value (-1); the "
          "default 65536 holds"}) {
        EXPECT_EQ(log_.count(line), 1u) << line;
    }
    EXPECT_EQ(surroundings_->initialisations.at(0).logBufferSize, 65536u);
    EXPECT_EQ(surroundings_->initialisations.at(0).errorLogBufferSize, 65536u);
    EXPECT_EQ(surroundings_->initialisations.at(0).customExceptionsEnabled, 1);
}

TEST_F(ControllerTest, TheDelegatesYesSendsAndItsNoRemoves) {
    for (const bool submit : {true, false}) {
        SCOPED_TRACE(submit ? "send" : "remove");
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        delegate_->answer = submit;
        const size_t before = server_->requestCount();
        const auto earlier = earlierRun("crashed");
        makeController();
        ASSERT_TRUE(start());
        if (submit) {
            ASSERT_TRUE(server_->waitForRequests(before + 1, 20));
        }
        drain();
        EXPECT_FALSE(exists(earlier));
        EXPECT_EQ(server_->requestCount() - before, submit ? 1u : 0u);
        EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }))
            << "the package goes once the server took it";
        controller_.reset();
    }
}

// The delegate answers during the start and the work queue takes the report into processing
// before the start looks at the leftovers of earlier launches: the report is handled once.
TEST_F(ControllerTest, AReportDecidedOnDuringStartIsNoLeftover) {
    class Eager : public ScriptedDelegate {
      public:
        explicit Eager(std::filesystem::path processing) : processing_(std::move(processing)) {}
        void reportingControllerDidDetectReportForLastExecution(
            QXCrashReportingController& c, const std::shared_ptr<QXInternalReport>& report,
            Handler handler) override {
            // Named before the answer: the work queue moves the report on from here.
            const std::filesystem::path earlier = report->path();
            ScriptedDelegate::reportingControllerDidDetectReportForLastExecution(c, report,
                                                                                handler);
            // Spins rather than sleeps: the report passes through processing quickly. Its
            // earlier folder is gone once it was taken into processing, and stays gone: a spin
            // that looked for it in processing alone missed it there when the work queue ran
            // through while this thread was off the processor, and kept a core busy for the
            // whole ten seconds.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::error_code ec;
            while (std::chrono::steady_clock::now() < until &&
                   !std::filesystem::exists(processing_ / report->identifier(), ec) &&
                   std::filesystem::exists(earlier, ec)) {
            }
        }

      private:
        std::filesystem::path processing_;
    };
    delegate_ = std::make_shared<Eager>(tree_.fileManager->processingPath());
    earlierRun("crashed");
    ASSERT_TRUE(start());
    ASSERT_TRUE(server_->waitForRequests(1, 20));
    ASSERT_TRUE(settle([&] { return tree_.prepared().empty(); }));
    drain();
    EXPECT_EQ(server_->requestCount(), 1u);
    // Taken for a leftover, the report would be opened again after it had gone.
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.find("Unable to read identifier"), std::string::npos) << line;
        EXPECT_EQ(line.find("Failed to remove"), std::string::npos) << line;
        EXPECT_EQ(line.find("Unable to package"), std::string::npos) << line;
    }
    EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
}

TEST_F(ControllerTest, AHandlerCalledLaterOnAnotherThreadIsHonouredAndASecondCallIgnored) {
    delegate_->answer.reset();
    const auto earlier = earlierRun("crashed");
    ASSERT_TRUE(start());
    drain();
    EXPECT_TRUE(exists(earlier)) << "without an answer the report waits";

    const auto handler = delegate_->handler(0);
    std::thread([handler] { handler(true); }).join();
    ASSERT_TRUE(server_->waitForRequests(1, 20));
    std::thread([handler] { handler(false); }).join();
    drain();
    EXPECT_EQ(server_->requestCount(), 1u);
    EXPECT_TRUE(log_.contains(
        "[Quellix:Crash] The report 'crashed' was already decided on; a second answer is "
        "ignored"));
}

TEST_F(ControllerTest, AReportNobodyDecidedOnIsOfferedAgainAtTheNextStart) {
    delegate_->answer.reset();
    const auto earlier = earlierRun("crashed");
    ASSERT_TRUE(start());
    drain();
    controller_.reset();
    ASSERT_TRUE(exists(earlier));

    const auto next = startNextRun();
    // The first controller's own run recorded nothing worth sending: only the crash is offered.
    EXPECT_EQ(next->offered(), std::vector<std::string>{"crashed"});
    ASSERT_TRUE(server_->waitForRequests(1, 20));
}

// A second copy of the program starts while the first still runs: the first's folder is no
// earlier run's. It is left to its run while the run holds it, and handled by the first start
// after that run has ended (a crash ends it too).
TEST_F(ControllerTest, TheFolderOfARunStillGoingIsLeftToItUntilItEnds) {
    const auto running = earlierRun("still-going");
    const int held = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(start());
    drain();
    EXPECT_EQ(test::readFile(running / "signal.qxrecord"), test::kSignalRecord);
    EXPECT_TRUE(delegate_->offered().empty());
    EXPECT_EQ(server_->requestCount(), 0u);
    EXPECT_TRUE(log_.contains("[Quellix:Crash] Leaving the folder of a run still going: " +
                              running.string()));

    ::close(held);  // that run ends
    const auto next = startNextRun();
    EXPECT_EQ(next->offered(), std::vector<std::string>{"still-going"});
    ASSERT_TRUE(server_->waitForRequests(1, 20));
}

// The name of a folder found in the active folder goes into the log: one with a line break and
// terminal escapes forged lines of it and cleared the terminal. It stands escaped.
TEST_F(ControllerTest, TheNameOfAFolderLeftToItsRunIsEscapedInTheLog) {
    const std::string forged = "x\n[Quellix:Crash] forged\r\x1b[2J";
    const auto running = activeFolder(forged);
    std::filesystem::create_directories(running);
    test::writeFile(running / "signal.qxrecord", test::kSignalRecord);
    const int held = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(start());
    drain();
    size_t said = 0;
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << logText(line);
        if (line.rfind("[Quellix:Crash] Leaving the folder of a run still going: ", 0) == 0 &&
            line.find(logText(forged)) != std::string::npos)
            ++said;
    }
    EXPECT_EQ(said, 1u);
    ::close(held);
}

// A second copy of the program starts while the first is still uploading a package, or still
// processing a report folder into one: the package and the folder are the first's until it
// lets them go, or both copies sent the report and each took the other's success for its own.
// Once let go, the next look sends them as before.
TEST_F(ControllerTest, ALeftoverAnotherRunIsSendingIsLeftToIt) {
    const auto package = tree_.fileManager->preparedPath() / "B0UNDARY.multipartmime";
    test::writeFile(package, test::packagedBody("B0UNDARY"));
    const auto folder = tree_.fileManager->processingPath() / "in-processing";
    std::filesystem::create_directories(folder);
    test::writeFile(folder / "signal.qxrecord", test::kSignalRecord);
    // The other copy's hold, on an open file of its own as a process has.
    std::vector<int> held;
    for (const auto& item : {package, folder}) {
        held.push_back(::open(item.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
        ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
    }

    ASSERT_TRUE(start());
    drain();
    EXPECT_FALSE(server_->waitForRequests(1, 2)) << "a held leftover was sent";
    drain();
    EXPECT_EQ(test::readFile(package), test::packagedBody("B0UNDARY"));
    EXPECT_EQ(test::readFile(folder / "signal.qxrecord"), test::kSignalRecord);
    EXPECT_EQ(tree_.prepared().size(), 1u) << "nothing was packaged of the held folder";
    EXPECT_TRUE(log_.contains(
        "[Quellix:Crash:Client] Another run is uploading B0UNDARY.multipartmime, skipping"));
    EXPECT_TRUE(log_.contains(
        "[Quellix:Crash:Reports] Leaving report 'in-processing' to the run that is sending it"));

    for (int fd : held) ::close(fd);  // the other copy is done with them
    controller_->handleExistingFilesInProcessing();
    controller_->handleExistingFilesInPrepared();
    ASSERT_TRUE(server_->waitForRequests(2, 20));
    ASSERT_TRUE(settle([&] { return tree_.prepared().empty(); }));
    drain();
    EXPECT_EQ(server_->requestCount(), 2u);
    EXPECT_FALSE(exists(folder));
}

// A second copy of the program starts with reporting off while the first is uploading a
// package, processing a report and recording its own run: they are the first's, and emptied
// away the report was lost unsent and a crash of the first went unrecorded. Only what no run
// holds goes; the first then ends its upload and removes its package itself.
TEST_F(ControllerTest, ACopyStartedWithReportingOffLeavesWhatAnotherRunHolds) {
    net::testing::ScriptedReply late(202, "{\"status\":\"ok\"}", {}, "application/json");
    late.delay = 4;
    server_->script(test::kReportsPath, {late});
    earlierRun("crashed");
    ASSERT_TRUE(start());
    ASSERT_TRUE(server_->waitForRequests(1, 20));
    ASSERT_EQ(tree_.prepared().size(), 1u);
    const auto uploading = tree_.prepared().at(0);
    const std::string body = test::readFile(uploading);
    const auto processing = tree_.fileManager->processingPath() / "in-processing";
    std::filesystem::create_directories(processing);
    test::writeFile(processing / "signal.qxrecord", test::kSignalRecord);
    // The first copy's hold on the report it processes, on an open file as a process has.
    const int held = ::open(processing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Leftovers nobody holds, one in each folder.
    const auto unheld = std::vector<std::filesystem::path>{
        earlierRun("left-over"), tree_.fileManager->processingPath() / "abandoned",
        tree_.fileManager->preparedPath() / "OLD.multipartmime"};
    std::filesystem::create_directories(unheld[1]);
    test::writeFile(unheld[1] / "signal.qxrecord", test::kSignalRecord);
    test::writeFile(unheld[2], test::packagedBody("OLD"));

    auto offDelegate = std::make_shared<ScriptedDelegate>();
    offDelegate->setSettings({{"features", {{"collect_reports", false}}}});
    auto off = QXCrashReportingController::create(
        std::make_shared<QXFileManager>(tree_.fileManager->rootPath()), offDelegate, environment());
    EXPECT_FALSE(off->startWithProfilingMark(QXProfilingStart(), std::nullopt));
    ASSERT_TRUE(log_.contains("[Quellix:Crash] Reporting is disabled"));

    for (const auto& path : unheld) EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(test::readFile(uploading), body);
    EXPECT_EQ(test::readFile(processing / "signal.qxrecord"), test::kSignalRecord);
    EXPECT_TRUE(exists(activeFolder("this-run")));
    for (const auto& path : {uploading, processing, activeFolder("this-run")}) {
        EXPECT_TRUE(
            log_.contains("[FileManager] Leaving '" + path.string() + "' to the run that holds it"))
            << path;
    }

    // The first copy's upload is answered: it removes its package, once.
    EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
    drain();
    EXPECT_EQ(server_->requestCount(), 1u);
    EXPECT_FALSE(log_.contains("[FileManager] Failed to remove file '" + uploading.string() +
                               "' : " + std::strerror(ENOENT)));
    ::close(held);
}

// Two copies of the program start together and find the same crash of an earlier run. One
// takes it, from before the crash is handed to the analytics kit until it is sent, while its
// application or its user still decides: the other neither hands the crash over a second time
// nor offers or sends the report, also where it listed the folder before the first took it.
TEST_F(ControllerTest, TwoCopiesStartedTogetherHandOnAnEarlierCrashOnce) {
    struct Case {
        const char* what;
        bool prompt;  // the user, not the application, has yet to answer
    };
    const Case cases[] = {{"the application has yet to answer", false},
                          {"the user has yet to answer the prompt", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        if (c.prompt) {
            setSettings({{"features", {{"prompt_enabled", true}}}});
        } else {
            delegate_->answer.reset();
        }
        ScopedAlert alert(
            std::make_shared<ScriptedAlert>(std::vector<long>{kAlertFirstButtonReturn}));
        const size_t before = server_->requestCount();
        const auto crashed = earlierRun("crashed");
        makeController();
        ASSERT_TRUE(start());
        controller_->operationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(delegate_->detected(), std::vector<std::string>{"crashed"});

        auto otherDelegate = std::make_shared<ScriptedDelegate>();
        auto e = environment();
        e.executionIdentifier = [] { return std::string("other-run"); };
        auto other = QXCrashReportingController::create(
            std::make_shared<QXFileManager>(tree_.fileManager->rootPath()), otherDelegate, e);
        ASSERT_TRUE(other->startWithProfilingMark(QXProfilingStart(), std::nullopt));
        other->processExistingActiveReportPath(crashed, false);
        other->operationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_TRUE(otherDelegate->detected().empty());
        EXPECT_TRUE(otherDelegate->offered().empty());
        EXPECT_EQ(server_->requestCount(), before) << "the other copy sent the report";

        if (!c.prompt) delegate_->handler(0)(true);
        drain();  // the alert, when there is one, is answered "Send"
        ASSERT_TRUE(server_->waitForRequests(before + 1, 20));
        drain();
        other->operationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_FALSE(server_->waitForRequests(before + 2, 1));
        EXPECT_FALSE(exists(crashed));
        other.reset();
        controller_.reset();
    }
}

// A folder whose metadata cannot be read is judged by its files and known by its name.
TEST_F(ControllerTest, AFolderWithUnreadableMetadataIsSentOrRemovedNeverKept) {
    const auto dir = tree_.fileManager->activePath();
    std::filesystem::create_directories(dir / "torn-crash");
    test::writeFile(dir / "torn-crash" / "metadata.qxrecord", "{\"identity\": {\"sess");
    test::writeFile(dir / "torn-crash" / "signal.qxrecord", test::kSignalRecord);
    std::filesystem::create_directories(dir / "torn-quiet");
    test::writeFile(dir / "torn-quiet" / "metadata.qxrecord", "\x01\x02garbage");
    test::writeFile(dir / "torn-quiet" / "log_a.qxrecord", "{\"log\":{}}\n");

    ASSERT_TRUE(start());
    ASSERT_TRUE(server_->waitForRequests(1, 20));
    drain();
    EXPECT_EQ(delegate_->offered(), std::vector<std::string>{"torn-crash"});
    EXPECT_FALSE(exists(dir / "torn-crash"));
    EXPECT_FALSE(exists(dir / "torn-quiet"));
    EXPECT_EQ(server_->requestCount(), 1u);
    EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
    const auto parts = server_->requests().at(0).parts;
    EXPECT_TRUE(std::any_of(parts.begin(), parts.end(), [](const auto& p) {
        return p.name == "report_id" && p.content == "torn-crash";
    })) << "the folder's name stands for the identifier it could not read";
}

// A report's identifier is read from its folder's metadata and goes into the log and out as
// its report_id: only one of the shape the kit makes (up to 64 letters, digits and '-') is
// taken. Any other sets the folder aside unsent with one line, in which the identifier is
// escaped and cut: a 100 KB one with a line break and terminal escapes forged log lines.
TEST_F(ControllerTest, OnlyAnIdentifierOfTheKitsShapeNamesAReport) {
    struct Case {
        const char* what;
        std::string identifier;
        bool accepted;
    };
    const Case cases[] = {
        {"made by the kit", "5f2b2b8d4058488a8d35a76ba7ed6001", true},
        {"the longest", std::string(64, 'a'), true},
        {"one too long", std::string(65, 'a'), false},
        {"forged lines", std::string(100000, 'x') + "\n[Quellix:Crash] forged line\x1b[2J", false},
        {"a path", "../../elsewhere", false},
        {"empty", "", false},
    };
    for (const bool processed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (processed ? " in processing" : " in active"));
            test::ReportTree tree;
            tree_.fileManager = tree.fileManager;
            delegate_ = std::make_shared<ScriptedDelegate>();
            makeController();
            const size_t before = server_->requestCount();
            const auto folder = (processed ? tree_.fileManager->processingPath()
                                           : tree_.fileManager->activePath()) /
                                "earlier-run";
            std::filesystem::create_directories(folder);
            test::writeFile(folder / "metadata.qxrecord",
                            json{{"identity", {{"session_id", c.identifier}}}}.dump() + "\n");
            test::writeFile(folder / "signal.qxrecord", test::kSignalRecord);
            log_.clear();
            ASSERT_TRUE(start());
            if (c.accepted) EXPECT_TRUE(server_->waitForRequests(before + 1, 20));
            drain();
            EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
            EXPECT_FALSE(exists(folder)) << "sent or set aside, never kept";
            ASSERT_EQ(server_->requestCount() - before, c.accepted ? 1u : 0u);
            if (c.accepted) {
                const auto parts = server_->requests().back().parts;
                EXPECT_TRUE(std::any_of(parts.begin(), parts.end(), [&](const auto& p) {
                    return p.name == "report_id" && p.content == c.identifier;
                }));
            }
            size_t setAside = 0;
            for (const auto& line : log_.lines()) {
                if (line.rfind("[Quellix:Crash] Set aside the report folder 'earlier-run': its "
                               "identifier '",
                               0) == 0)
                    ++setAside;
                EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
                EXPECT_LT(line.size(), 1000u);
            }
            EXPECT_EQ(setAside, c.accepted ? 0u : 1u);
            controller_.reset();
        }
    }
}

// A folder copied under another name holds the same report: it goes once, and the copy is set
// aside with one line, wherever each of them waits.
TEST_F(ControllerTest, AReportFoundTwiceAtOneStartGoesOnce) {
    const auto original = earlierRun("run-a");
    std::filesystem::copy(original, activeFolder("run-a-copy"));
    std::filesystem::copy(original, tree_.fileManager->processingPath() / "run-a-processed");
    ASSERT_TRUE(start());
    EXPECT_TRUE(server_->waitForRequests(1, 20));
    drain();
    EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
    EXPECT_FALSE(server_->waitForRequests(2, 1)) << "the report went twice";
    EXPECT_EQ(delegate_->offered().size(), 1u);
    EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
    EXPECT_EQ(tree_.fileManager->activePathContents(),
              std::vector<std::filesystem::path>{activeFolder("this-run")});
    size_t setAside = 0;
    for (const auto& line : log_.lines())
        if (line.find("': it holds the report 'run-a' again") != std::string::npos) ++setAside;
    EXPECT_EQ(setAside, 2u);
}

// A report is made of the files its folder holds itself. A folder whose only record is empty,
// or only a link to a file elsewhere, and a link in place of a folder, hold nothing of a run
// to send: each is removed with one line, nothing reaches the server, and what the links
// point at is neither read out nor touched.
TEST_F(ControllerTest, FoldersHoldingNothingToSendAreSetAsideUnsent) {
    test::TempFolder outside;
    test::writeFile(outside / "secret", test::kSignalRecord);
    std::filesystem::create_directories(outside / "run");
    test::writeFile(outside / "run" / "signal.qxrecord", test::kSignalRecord);
    const auto active = tree_.fileManager->activePath();
    const auto processing = tree_.fileManager->processingPath();
    std::filesystem::create_directories(active / "empty-record");
    test::writeFile(active / "empty-record" / "signal.qxrecord", "");
    std::filesystem::create_directories(processing / "empty-leftover");
    test::writeFile(processing / "empty-leftover" / "signal.qxrecord", "");
    std::filesystem::create_directories(active / "linked-record");
    std::filesystem::create_symlink(outside / "secret",
                                    active / "linked-record" / "signal.qxrecord");
    std::filesystem::create_directory_symlink(outside / "run", active / "linked-folder");

    ASSERT_TRUE(start());
    drain();
    ASSERT_TRUE(settle([&] { return tree_.prepared().empty(); }));
    drain();
    EXPECT_EQ(server_->requestCount(), 0u);
    for (const auto& [folder, why] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {active / "empty-record", "it holds nothing to send"},
             {processing / "empty-leftover", "it holds nothing to send"},
             {active / "linked-record", "it holds nothing to send"},
             {active / "linked-folder", "it is no folder"}}) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder))) << folder;
        EXPECT_EQ(log_.count("[Quellix:Crash:Reports] Set aside report '" +
                             folder.filename().string() + "': " + why),
                  1u)
            << folder;
    }
    EXPECT_EQ(test::readFile(outside / "secret"), test::kSignalRecord);
    EXPECT_EQ(test::readFile(outside / "run" / "signal.qxrecord"), test::kSignalRecord);
}

// A run that ends before it writes anything leaves an empty folder. Thousands of them (a
// program killed at every start) hold nothing to read or send: each goes, as before, but the
// log gets one line with their number rather than one line each. A report among them is
// handled as any other. A folder that holds only the file naming its ended run's process is
// as empty.
TEST_F(ControllerTest, EmptyFoldersOfEarlierRunsGoWithOneLineForAll) {
    struct Case {
        int empty;
        const char* line;
    };
    const Case cases[] = {
        {1, "[Quellix:Crash] Removed 1 empty report folder left by earlier runs"},
        {3000, "[Quellix:Crash] Removed 3000 empty report folders left by earlier runs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.empty);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        delegate_->answer.reset();
        makeController();
        log_.clear();
        const auto active = tree_.fileManager->activePath();
        for (int i = 0; i < c.empty; ++i) {
            const auto folder = active / ("empty-" + std::to_string(i));
            std::filesystem::create_directories(folder);
            // No process has that id: the run has ended.
            if (i % 2 == 0)
                test::writeFile(folder / QXFileManager::kRunMarkName, "999999999 1 b\n");
        }
        earlierRun("crashed");

        ASSERT_TRUE(start());
        drain();
        EXPECT_EQ(delegate_->offered(), std::vector<std::string>{"crashed"});
        EXPECT_EQ(tree_.fileManager->activePathContents(),
                  (std::vector<std::filesystem::path>{active / "crashed", active / "this-run"}));
        EXPECT_EQ(log_.count(c.line), 1u);
        size_t perFolder = 0;
        for (const auto& line : log_.lines()) perFolder += line.find("empty-") != std::string::npos;
        EXPECT_EQ(perFolder, 0u);
        controller_.reset();
    }
}

// Each report of an earlier run is claimed from its offer until its package is handed to the
// upload, and the package from its making until its upload starts; a claim is an open file. A
// backlog of hundreds claimed together ran the process out of them, and reports that could not
// be read for it were deleted unsent: the reports are taken up a few at a time, whether they
// wait in active or (processed by a launch that ended) in processing, and every one goes.
TEST_F(ControllerTest, ABacklogOfEarlierReportsHoldsFewFilesOpenAndEveryReportGoes) {
    const auto openFiles = [] {
        return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                    std::filesystem::directory_iterator()));
    };
    constexpr size_t kReports = 300;
    for (const bool processed : {false, true}) {
        SCOPED_TRACE(processed ? "in processing" : "in active");
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        makeController();
        log_.clear();
        const size_t sent = server_->requestCount();
        const auto folder =
            processed ? tree_.fileManager->processingPath() : tree_.fileManager->activePath();
        for (size_t i = 0; i < kReports; ++i) {
            const auto dir = folder / ("crashed-" + std::to_string(1000 + i));
            std::filesystem::create_directories(dir);
            test::writeFile(dir / "signal.qxrecord", test::kSignalRecord);
        }
        const size_t before = openFiles();
        std::atomic<bool> done{false};
        std::atomic<size_t> peak{0};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak.load(), openFiles());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

        ASSERT_TRUE(start());
        EXPECT_TRUE(server_->waitForRequests(sent + kReports, 120));
        drain();
        done = true;
        sampler.join();
        EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
        EXPECT_EQ(delegate_->offered().size(), processed ? 0 : kReports);
        EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
        EXPECT_EQ(tree_.fileManager->activePathContents(),
                  std::vector<std::filesystem::path>{activeFolder("this-run")});
        EXPECT_FALSE(server_->waitForRequests(sent + kReports + 1, 1)) << "a report went twice";
        for (const auto& line : log_.lines())
            EXPECT_EQ(line.find("Set aside"), std::string::npos) << line;
        // A few claims, the uploads' connections and their claims: nowhere near one per report.
        EXPECT_LT(peak.load(), before + 64) << "open before the start: " << before;
        controller_.reset();
    }
}

// A launch killed while packaging leaves the package half written under its hidden name,
// which no listing shows and no upload takes. The next launch removes it, but not the one a
// running copy is still writing (it holds it); the report itself is packaged anew and goes once.
TEST_F(ControllerTest, HalfPackagesOfARunThatDiedGoAtTheNextLaunch) {
    const auto prepared = tree_.fileManager->preparedPath();
    const auto dead = prepared / ".D3AD.multipartmime";
    const auto writing = prepared / ".L1VE.multipartmime";
    test::writeFile(dead, test::packagedBody("D3AD").substr(0, 40));
    test::writeFile(writing, test::packagedBody("L1VE").substr(0, 40));
    const int held = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    earlierRun("crashed");

    ASSERT_TRUE(start());
    ASSERT_TRUE(server_->waitForRequests(1, 20));
    drain();
    EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
    EXPECT_FALSE(exists(dead));
    EXPECT_TRUE(exists(writing)) << "another run still writes it";
    EXPECT_FALSE(server_->waitForRequests(2, 1));
    ::close(held);
}

// A launch killed after a package took its name but before its report's folder went leaves
// both: the package goes as it is and the folder with it, never packaged and sent again. A
// package of another report leaves the folder to be packaged and sent as before.
TEST_F(ControllerTest, AReportWhosePackageStandsInPreparedGoesOnce) {
    struct Case {
        const char* what;
        const char* packaged;  // the report whose package stands in prepared
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"its own package", "killed-run", {"killed-run"}},
        {"another report's package", "other-run", {"killed-run", "other-run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        const auto processing = tree_.fileManager->processingPath();
        std::vector<std::string> reports = {"killed-run"};
        if (reports.front() != c.packaged) reports.push_back(c.packaged);
        for (const auto& id : reports) {
            const auto report = tree_.makeReport(id, {{"signal.qxrecord", test::kSignalRecord}});
            ASSERT_TRUE(tree_.fileManager->moveItemAtPath(report->path(), processing));
            report->setPath(processing / id);
            if (id != c.packaged) continue;
            QXPackageReportOperation package(report, tree_.fileManager, "API-KEY-1");
            package.start();
            ASSERT_TRUE(package.finalPath());
        }
        if (std::string(c.packaged) != "killed-run")
            std::filesystem::remove_all(processing / c.packaged);
        ASSERT_EQ(tree_.prepared().size(), 1u);
        const size_t before = server_->requestCount();

        makeController();
        ASSERT_TRUE(start());
        ASSERT_TRUE(server_->waitForRequests(before + c.sent.size(), 20));
        drain();
        EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
        EXPECT_FALSE(server_->waitForRequests(before + c.sent.size() + 1, 1))
            << "a report went twice";
        EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
        std::vector<std::string> sent;
        const auto requests = server_->requests();
        for (size_t i = before; i < requests.size(); ++i)
            for (const auto& part : requests[i].parts)
                if (part.name == "report_id") sent.push_back(part.content);
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, c.sent);
        controller_.reset();
    }
}

// A package is the report's own only when it is whole. One cut short (a power cut before its
// bytes reached the disk, or an earlier version that wrote it under its final name and died
// mid-write) still carries the identifier at its head: taken for the report, it had the folder
// removed and went cut, and the report was lost. The folder is packaged again and the report
// reaches the service whole, once; the cut package is set aside unsent.
TEST_F(ControllerTest, AReportWhosePackageIsCutShortIsPackagedAgain) {
    struct Case {
        const char* what;
        // How much of the package's bytes stays on the disk.
        std::function<size_t(const std::string& body, const std::string& boundary)> kept;
        bool cut;
    };
    const Case cases[] = {
        {"cut after the identifier",
         [](const std::string& body, const std::string& boundary) {
             // The identifier's value and the delimiter that ends it.
             const std::string value = "\r\n\r\nkilled-run\r\n--" + boundary;
             return body.find(value) + value.size();
         },
         true},
        {"cut inside the first file part",
         [](const std::string& body, const std::string&) {
             return body.find("\r\n\r\n", body.find("filename=\"")) + 4 + 10;
         },
         true},
        {"whole", [](const std::string& body, const std::string&) { return body.size(); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        const auto processing = tree_.fileManager->processingPath();
        const auto report =
            tree_.makeReport("killed-run", {{"signal.qxrecord", test::kSignalRecord}});
        ASSERT_TRUE(tree_.fileManager->moveItemAtPath(report->path(), processing));
        report->setPath(processing / "killed-run");
        std::string name;
        {
            QXPackageReportOperation package(report, tree_.fileManager, "API-KEY-1");
            package.start();
            ASSERT_TRUE(package.finalPath());
            name = package.finalPath()->filename().string();
            const std::string body = test::readFile(*package.finalPath());
            const size_t kept = c.kept(body, package.finalPath()->stem().string());
            ASSERT_LE(kept, body.size());
            ASSERT_EQ(kept < body.size(), c.cut);
            std::filesystem::resize_file(*package.finalPath(), kept);
        }
        const size_t before = server_->requestCount();

        makeController();
        ASSERT_TRUE(start());
        ASSERT_TRUE(server_->waitForRequests(before + 1, 20));
        drain();
        EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
        EXPECT_FALSE(server_->waitForRequests(before + 2, 1)) << "more went than the report";
        EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
        size_t carried = 0;
        const auto requests = server_->requests();
        for (size_t i = before; i < requests.size(); ++i) {
            const auto& parts = requests[i].parts;
            const bool isTheReport = std::any_of(parts.begin(), parts.end(), [](const auto& p) {
                return p.name == "report_id" && p.content == "killed-run";
            });
            if (!isTheReport) continue;
            ++carried;
            EXPECT_TRUE(requests[i].formComplete) << "the report went cut";
            EXPECT_TRUE(std::any_of(parts.begin(), parts.end(), [](const auto& p) {
                return p.name == "signal.qxrecord" && !p.content.empty();
            })) << "the report went without its record";
        }
        EXPECT_EQ(carried, 1u);
        EXPECT_EQ(log_.contains("[Quellix:Crash:Reports] Set aside '" + name +
                                "' in place of a package: cut short"),
                  c.cut);
        controller_.reset();
    }
}

// The packages waiting at the launch are uploaded while the leftovers in processing are taken
// up one at a time: with a few leftovers ahead of the folder whose package waits, that package
// went and was removed before the folder's turn, and the folder, its package no longer in
// sight, was packaged and sent again. Here the waiting package goes before any leftover is
// taken up; every report still reaches the service once.
TEST_F(ControllerTest, AReportWhosePackageWentBeforeItsFolderCameUpGoesOnce) {
    const auto processing = tree_.fileManager->processingPath();
    const std::vector<std::string> ahead = {"a-run-1", "a-run-2", "a-run-3", "a-run-4"};
    std::vector<std::string> expected = ahead;
    expected.push_back("killed-run");
    std::filesystem::path waiting;
    for (const auto& id : expected) {
        const auto report = tree_.makeReport(id, {{"signal.qxrecord", test::kSignalRecord}});
        ASSERT_TRUE(tree_.fileManager->moveItemAtPath(report->path(), processing));
        report->setPath(processing / id);
        if (id != "killed-run") continue;
        QXPackageReportOperation package(report, tree_.fileManager, "API-KEY-1");
        package.start();
        ASSERT_TRUE(package.finalPath());
        waiting = *package.finalPath();
    }
    ASSERT_EQ(tree_.fileManager->processingPathContents().back(), processing / "killed-run");

    makeController();
    // Nothing the start hands to the work queue runs until the waiting package went.
    controller_->operationQueue()->setSuspended(true);
    ASSERT_TRUE(start());
    ASSERT_TRUE(controller_->reportsController()->uploadPackagedReportAtPath(waiting, true));
    ASSERT_FALSE(exists(waiting)) << "the waiting package did not go first";
    controller_->operationQueue()->setSuspended(false);

    ASSERT_TRUE(server_->waitForRequests(expected.size(), 20));
    drain();
    EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
    EXPECT_FALSE(server_->waitForRequests(expected.size() + 1, 1)) << "a report went twice";
    EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
    std::vector<std::string> sent;
    for (const auto& request : server_->requests())
        for (const auto& part : request.parts)
            if (part.name == "report_id") sent.push_back(part.content);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(log_.contains(
        "[Quellix:Crash:Reports] Removed report 'killed-run': its package waits to be sent"));
}

TEST_F(ControllerTest, UnreadableLeftoversInProcessingAreSentOrRemoved) {
    const auto dir = tree_.fileManager->processingPath();
    std::filesystem::create_directories(dir / "torn-crash");
    test::writeFile(dir / "torn-crash" / "signal.qxrecord", test::kSignalRecord);
    std::filesystem::create_directories(dir / "torn-quiet");
    test::writeFile(dir / "torn-quiet" / "log_b.qxrecord", "{\"log\":{}}\n");

    ASSERT_TRUE(start());
    ASSERT_TRUE(server_->waitForRequests(1, 20));
    drain();
    EXPECT_TRUE(tree_.fileManager->processingPathContents().empty());
    EXPECT_EQ(server_->requestCount(), 1u);
}

TEST_F(ControllerTest, PackagesLeftInPreparedAreUploadedAndRemoved) {
    const auto package = tree_.fileManager->preparedPath() / "B0UNDARY.multipartmime";
    test::writeFile(package, test::packagedBody("B0UNDARY"));
    ASSERT_TRUE(start());
    ASSERT_TRUE(settle([&] { return server_->requestCount() == 1 && !exists(package); }));
}

// A cleaner or a sync tool may leave a file or a pipe where one of the kit's folders belongs.
// It is no report of the kit's: it makes way for the folder, and reporting goes on, where
// before every later start gave up and no report was written or sent again.
TEST_F(ControllerTest, SomethingElseWhereAFolderOfTheTreeBelongsMakesWayForIt) {
    struct Case {
        const char* what;
        std::filesystem::path (QXFileManager::*folder)() const;
        bool pipe;
    };
    const Case cases[] = {
        {"a file at processing", &QXFileManager::processingPath, false},
        {"a file at prepared", &QXFileManager::preparedPath, false},
        {"a named pipe at prepared", &QXFileManager::preparedPath, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        const size_t before = server_->requestCount();
        const auto earlier = earlierRun("crashed");
        const auto folder = (*tree_.fileManager.*c.folder)();
        std::filesystem::remove_all(folder);
        if (c.pipe)
            ASSERT_EQ(::mkfifo(folder.c_str(), 0600), 0);
        else
            test::writeFile(folder, "not a folder");
        makeController();
        EXPECT_TRUE(start());
        EXPECT_EQ(delegate_->offered(), std::vector<std::string>{"crashed"});
        EXPECT_TRUE(server_->waitForRequests(before + 1, 20));
        drain();
        EXPECT_FALSE(exists(earlier));
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder)));
        EXPECT_TRUE(settle([&] { return tree_.prepared().empty(); }));
        controller_.reset();
    }
}

// ---------------------------------------------------------------------------------------
// Retries

TEST_F(ControllerTest, AFailedUploadIsRetriedOnceAfterTenMinutes) {
    server_->script(test::kReportsPath, {{400, "{}", {}, "application/json"},
                                         {202, "{\"status\":\"ok\"}", {}, "application/json"}});
    earlierRun("crashed");
    ASSERT_TRUE(start());
    ASSERT_TRUE(server_->waitForRequests(1, 20));
    ASSERT_TRUE(test::eventually([&] {
        return sdkLog_.log().find("Error: failed to submit report") != std::string::npos;
    }));
    drain();
    ASSERT_EQ(tree_.prepared().size(), 1u) << "the package waits for its retry";
    const auto lines = log_.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("[Quellix:Crash] report submission failed with error Error Domain=", 0) ==
               0;
    }));

    loop_.advance(599);
    drain();
    EXPECT_EQ(server_->requestCount(), 1u) << "not before ten minutes";
    loop_.advance(1);
    ASSERT_TRUE(server_->waitForRequests(2, 20));
    ASSERT_TRUE(settle([&] { return tree_.prepared().empty(); }));
    EXPECT_TRUE(log_.contains("[Quellix:Crash] re-attempting report submission"));
    loop_.advance(1200);
    drain();
    EXPECT_EQ(server_->requestCount(), 2u) << "a success is not retried";
}

TEST_F(ControllerTest, OnlyAFailureOfAPackageThatStillExistsIsRetried) {
    makeController();
    ASSERT_TRUE(start());
    drain();
    const auto package = tree_.fileManager->preparedPath() / "B0UNDARY.multipartmime";
    test::writeFile(package, test::packagedBody("B0UNDARY"));
    struct Case {
        const char* what;
        net::Error error;
        size_t uploads;
    };
    const Case cases[] = {
        {"the package is missing", {QXNetworkClient::kErrorDomain, -2, {}}, 0},
        {"the server refused it", {"TRNNetworkError", 3, {}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(package, test::packagedBody("B0UNDARY"));
        const size_t before = server_->requestCount();
        controller_->reportsControllerDidCompletePackageSubmission(
            *controller_->reportsController(), package, c.error);
        loop_.advance(600);
        drain();
        if (c.uploads) {
            ASSERT_TRUE(server_->waitForRequests(before + c.uploads, 20));
        }
        drain();
        EXPECT_EQ(server_->requestCount() - before, c.uploads);
    }
    EXPECT_TRUE(log_.contains("[Quellix:Crash] The package " + package.string() +
                              " no longer exists; not retried"));
}

// ---------------------------------------------------------------------------------------
// The submission prompt

class PromptTest : public ControllerTest {
  protected:
    PromptTest() { setSettings({{"features", {{"prompt_enabled", true}}}}); }
    // Starts with the scripted alert linked and lets everything settle.
    void startWith(std::shared_ptr<ScriptedAlert> alert) {
        alert_.reset();  // the one before puts back what it found before the next links
        alert_ = std::make_unique<ScopedAlert>(alert);
        ASSERT_TRUE(start());
        drain();
    }
    std::unique_ptr<ScopedAlert> alert_;
};

TEST_F(PromptTest, TheAlertsAnswerSendsOrRemovesAndHoldsForTheRestOfTheRun) {
    struct Case {
        const char* what;
        json prompt;
        long response;
        std::vector<std::string> buttons;
        bool sent;
        QXPromptChoice choice;
    };
    const std::vector<std::string> three = {"Send", "Always Send", "Don't Send"};
    const std::vector<std::string> two = {"Send", "Don't Send"};
    const Case cases[] = {
        {"send", json::object(), 1000, three, true, QXPromptChoiceSend},
        {"always send", json::object(), 1001, three, true, QXPromptChoiceAlwaysSend},
        {"don't send", json::object(), 1002, three, false, QXPromptChoiceDoNotSend},
        {"two buttons, send", {{"always_send_button_title", ""}}, 1000, two, true,
         QXPromptChoiceSend},
        {"two buttons, the second cancels", {{"always_send_button_title", ""}}, 1001, two, false,
         QXPromptChoiceDoNotSend},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReportTree tree;
        tree_.fileManager = tree.fileManager;
        delegate_ = std::make_shared<ScriptedDelegate>();
        setSettings({{"features", {{"prompt_enabled", true}}}, {"prompt", c.prompt}});
        const size_t before = server_->requestCount();
        const auto first = earlierRun("first");
        const auto second = earlierRun("second");
        auto alert = std::make_shared<ScriptedAlert>(std::vector<long>{c.response});
        makeController();
        startWith(alert);
        drain();

        const auto shown = alert->shown();
        ASSERT_EQ(shown.size(), 1u) << "one answer holds for every report of the run";
        EXPECT_EQ(shown[0].messageText, "Send Crash Report?");
        EXPECT_EQ(shown[0].informativeText,
                  "Looks like we crashed! Please help us fix the problem by sending a crash "
                  "report.");
        EXPECT_EQ(shown[0].buttons, c.buttons);
        if (c.sent) {
            ASSERT_TRUE(server_->waitForRequests(before + 2, 20));
        }
        drain();
        EXPECT_EQ(server_->requestCount() - before, c.sent ? 2u : 0u);
        EXPECT_FALSE(exists(first));
        EXPECT_FALSE(exists(second));
        EXPECT_EQ(controller_->promptChoice(), c.choice);
        controller_.reset();
    }
}

TEST_F(PromptTest, WithoutAnAlertTheReportWaitsInActive) {
    const auto earlier = earlierRun("crashed");
    startWith(nullptr);
    drain();
    EXPECT_TRUE(exists(earlier));
    EXPECT_EQ(controller_->promptChoice(), QXPromptChoiceNotAsked);
    EXPECT_TRUE(log_.contains(
        "[Quellix:Crash] No alert can be shown; the report 'crashed' waits for the next start"));
    EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(PromptTest, AnExtensionSendsWithoutAnAlert) {
    surroundings_->extension = true;
    earlierRun("crashed");
    auto alert = std::make_shared<ScriptedAlert>(std::vector<long>{1002});
    startWith(alert);
    ASSERT_TRUE(server_->waitForRequests(1, 20));
    EXPECT_TRUE(alert->shown().empty());
}

TEST_F(PromptTest, TheDelegatesNoNeedsNoAlert) {
    delegate_->answer = false;
    const auto earlier = earlierRun("crashed");
    auto alert = std::make_shared<ScriptedAlert>(std::vector<long>{1000});
    startWith(alert);
    EXPECT_TRUE(alert->shown().empty());
    EXPECT_FALSE(exists(earlier));
}

TEST_F(PromptTest, AnAnswerThatIsNoButtonDecidesNothing) {
    const auto earlier = earlierRun("crashed");
    auto alert = std::make_shared<ScriptedAlert>(std::vector<long>{-1000});
    startWith(alert);
    EXPECT_EQ(alert->shown().size(), 1u);
    EXPECT_TRUE(exists(earlier));
    EXPECT_EQ(controller_->promptChoice(), QXPromptChoiceNotAsked);
}

TEST_F(PromptTest, APromptWithoutADelegateThatDecidesIsWarnedAbout) {
    startWith(nullptr);
    loop_.advance(2.0);
    EXPECT_EQ(log_.count("[Quellix:Crash] WARNING: the user prompt feature is enabled. As of "
                         "Quellix 3.0.0, implementing a user prompt is the application's "
                         "responsibility. See Quellix.h's notes about "
                         "-quellixDidDetectReportForLastExecution:completionHandler:"),
              1u);
}

// ---------------------------------------------------------------------------------------
// Notifications

TEST_F(ControllerTest, TheApplicationsStateIsRecordedAsItChanges) {
    ASSERT_TRUE(start());
    auto& center = NotificationCenter::defaultCenter();
    center.post("NSApplicationDidResignActiveNotification");
    center.post("NSApplicationWillBecomeActiveNotification");
    center.post("NSApplicationDidResignActiveNotification");
    using KV = std::pair<std::string, std::string>;
    EXPECT_EQ(surroundings_->recorded(),
              (std::vector<KV>{{"com.quellix.in-background", "1"},
                               {"com.quellix.in-background", "0"},
                               {"com.quellix.in-background", "1"}}));
    controller_.reset();
    center.post("NSApplicationWillBecomeActiveNotification");
    EXPECT_EQ(surroundings_->recorded().size(), 3u) << "a controller gone observes nothing";
}

TEST_F(ControllerTest, NewSettingsMayTurnOnTheAnalyticsEventListenerOnce) {
    QXOVCAnalytics::resetClassLookupForTesting();
    std::vector<ORVALogEventListener> listeners;
    auto cls = std::make_shared<ORVAnalyticsClass>();
    cls->logInternalEventWithOrigin = [](const std::string&, const std::string&,
                                         const nlohmann::json&) {};
    cls->addLogEventListener = [&](ORVALogEventListener l) { listeners.push_back(l); };
    ScopedClassRegistration orvelle(ORVAnalyticsClass::kClassName,
                                    std::shared_ptr<const ORVAnalyticsClass>(cls));

    ASSERT_TRUE(start());
    EXPECT_TRUE(listeners.empty());
    setSettings({{"features", {{"orvelle_quellix_enabled", true}}}});
    NotificationCenter::defaultCenter().post(Tarnel::kSettingsAvailableNotification);
    NotificationCenter::defaultCenter().post(Tarnel::kSettingsAvailableNotification);
    ASSERT_EQ(listeners.size(), 1u);

    ORVAEvent event;
    event.name = "lesson";
    listeners[0](event);
    ORVAEvent nameless;
    listeners[0](nameless);
    {
        std::lock_guard lock(surroundings_->mutex);
        EXPECT_EQ(surroundings_->logLines,
                  std::vector<std::string>{"$A$:{\"name\":\"lesson\",\"parameters\":{}}"});
    }
    QXOVCAnalytics::resetClassLookupForTesting();
}

}  // namespace
}  // namespace wv
