// The main of every test program: each test gets fresh data and cache folders of its own, so no
// test reads or writes the real home folder, none finds what an earlier test of the same run
// left there, and they are all removed afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/OwnRuntimeFolder.h"

namespace {

constexpr const char* kProgramFolderVariable = "WOVANU_TEST_PROGRAM_FOLDER";

std::filesystem::path& theProgramFolder() {
    static std::filesystem::path folder;
    return folder;
}

std::vector<std::function<void()>>& stepsBeforeEachTest() {
    static std::vector<std::function<void()>> steps;
    return steps;
}

// Points the data, cache and home folders at a new folder below `base` before each test: a
// program run whole gives every test what a run of that test alone would give it.
class FreshFolders final : public ::testing::EmptyTestEventListener {
  public:
    explicit FreshFolders(std::filesystem::path base) : base_(std::move(base)) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        enter(base_ / std::to_string(next_++));
        for (const auto& step : stepsBeforeEachTest()) step();
    }

    static void enter(const std::filesystem::path& home) {
        std::filesystem::create_directories(home / "data");
        std::filesystem::create_directories(home / "cache");
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("HOME", home.c_str(), 1);
    }

  private:
    std::filesystem::path base_;
    int next_ = 0;
};

}  // namespace

void wv::test::beforeEachTest(std::function<void()> step) {
    stepsBeforeEachTest().push_back(std::move(step));
}

const std::filesystem::path& wv::test::programFolder() { return theProgramFolder(); }

wv::test::ProgramRun wv::test::runThisProgramAgain(const std::string& testName,
                                                   const std::string& environment) {
    const std::string command = "env " + environment + " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests --gtest_filter=" + testName +
                                " 2>&1";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    run.status = pclose(pipe);
    return run;
}

namespace {

// A folder holding the locale `name` ("de_DE.UTF-8"), made once per run and name (about a
// second of localedef each).
std::filesystem::path madeLocale(const std::string& name) {
    static std::map<std::string, std::filesystem::path> made;
    auto [it, isNew] = made.try_emplace(name, theProgramFolder() / "locales");
    if (isNew) {
        std::filesystem::create_directories(it->second);
        const std::string source = name.substr(0, name.find('.'));
        const std::string command = "localedef -i " + source + " -f UTF-8 '" +
                                    (it->second / name).string() + "' >/dev/null 2>&1";
        // localedef ends with 1 for warnings of a locale it made all the same.
        (void)std::system(command.c_str());
    }
    return it->second;
}

void checkTwice(const char* second, std::function<bool()> enter,
                const std::function<void()>& check) {
    {
        SCOPED_TRACE("in the test's own locale");
        check();
    }
    SCOPED_TRACE(second);
    ASSERT_TRUE(enter()) << "no such locale could be had";
    check();
}

}  // namespace

wv::test::SessionLocale::SessionLocale(int category, const char* name) : category_(category) {
    const char* current = std::setlocale(category, nullptr);
    previous_ = current ? current : "C";
    active_ = std::setlocale(category, name) != nullptr;
    if (!active_) {
        // LOCPATH is read by setlocale only; once the locale is loaded it is not needed.
        const char* before = getenv("LOCPATH");
        const std::string kept = before ? before : "";
        setenv("LOCPATH", madeLocale(name).c_str(), 1);
        active_ = std::setlocale(category, name) != nullptr;
        if (before) {
            setenv("LOCPATH", kept.c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }
}

wv::test::SessionLocale::~SessionLocale() { std::setlocale(category_, previous_.c_str()); }

wv::test::DecimalCommaNumbers::DecimalCommaNumbers() : SessionLocale(LC_NUMERIC, "de_DE.UTF-8") {
    const lconv* conventions = localeconv();
    active_ = active_ && conventions && std::string(conventions->decimal_point) == ",";
}

wv::test::TurkishLetterCase::TurkishLetterCase() : SessionLocale(LC_CTYPE, "tr_TR.UTF-8") {
    active_ = active_ && std::toupper('i') == 'i' && std::tolower('I') == 'I';
}

void wv::test::inEitherNumberNotation(const std::function<void()>& check) {
    std::optional<DecimalCommaNumbers> session;
    checkTwice(
        "in a session writing numbers with a decimal comma (de_DE)",
        [&] { return session.emplace().active(); }, check);
}

void wv::test::inEitherLetterCase(const std::function<void()>& check) {
    std::optional<TurkishLetterCase> session;
    checkTwice(
        "in a session with Turkish letter case (tr_TR)", [&] { return session.emplace().active(); },
        check);
}

// Tests run in C.UTF-8, a locale that names no language, not in the session of whoever runs
// them: a first start takes its learning and interface language from LANG, and Qt hands the C
// library the session's numbers and letter case. A test that wants a session of another
// language sets it itself; a test program run by a test keeps what that test gave it.
void leaveTheSessionsLocale() {
    if (const char* outer = getenv(kProgramFolderVariable); outer && *outer) return;
    std::vector<std::string> names{"LANGUAGE"};
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("LC_")) names.emplace_back(variable.substr(0, variable.find('=')));
    }
    for (const auto& name : names) unsetenv(name.c_str());
    setenv("LANG", "C.UTF-8", 1);
}

int main(int argc, char** argv) {
    leaveTheSessionsLocale();
    // Qt reads the media backend once, when the application object is made; the FFmpeg one is
    // the one that plays the bundle's videos (see useProgramQtBackends in platform/ui).
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // A test program that a test runs (a death test's child, a test run again in a process of
    // its own) makes its folders inside the folder of the program that runs it: such a child
    // often ends without returning here, and what it made is then removed with its parent's.
    // Where that folder is gone already, the program's own go to /tmp as any other's.
    std::string pattern;
    const char* root = nullptr;
    if (const char* outer = getenv(kProgramFolderVariable); outer && *outer) {
        pattern = std::string(outer) + "/child-XXXXXX";
        root = mkdtemp(pattern.data());
    }
    if (!root) {
        pattern = "/tmp/wovanu-test-XXXXXX";
        root = mkdtemp(pattern.data());
    }
    if (!root) return 2;
    const std::filesystem::path base(root);
    theProgramFolder() = base;
    setenv(kProgramFolderVariable, root, 1);
    // Suites set up before their first test (and test lists) see folders of their own too.
    FreshFolders::enter(base / "setup");
    wv::useOwnRuntimeFolderOutsideASession(base);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders(base));
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return result;
}
