#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace wv::test {

// Process-wide state that tests change (a shared instance, a cache) and that the next test of
// the same run must find as a new process would: `step` runs before every later test, once
// that test's fresh data and cache folders are in place. Defined by the test main.
void beforeEachTest(std::function<void()> step);

// The folder the test main made for this run of the program; every test's folders lie below it,
// and it is removed when the program returns from its tests. A test program run by a test makes
// its folder inside the running program's, so one that ends otherwise is cleaned up with it.
const std::filesystem::path& programFolder();

// Runs one test of this program, disabled ones included, in a process of its own (what a
// process has loaded, made or changed stays so; a test may need a process that ends as it
// pleases): `testName` is "Suite.Test", `environment` is put before the command as `env` takes
// it ("-u NAME", "NAME=value"). Returns what the run printed on both streams and its status as
// pclose gives it (0 when it ended with 0).
struct ProgramRun {
    int status = -1;
    std::string output;
};
ProgramRun runThisProgramAgain(const std::string& testName, const std::string& environment = {});

// While it lives, the process runs one category of its locale (`category` as setlocale takes
// it) as a session of another language does, as the program does once Qt has taken the
// session's locale. `name` is a locale of glibc's sources ("de_DE.UTF-8"); it is made for the
// run where the system has none installed (from the sources of Debian's "locales"). `active()`
// says whether it is in force; the previous locale comes back at the end.
class SessionLocale {
  public:
    SessionLocale(int category, const char* name);
    ~SessionLocale();
    SessionLocale(const SessionLocale&) = delete;
    SessionLocale& operator=(const SessionLocale&) = delete;
    bool active() const { return active_; }

  protected:
    bool active_ = false;

  private:
    int category_;
    std::string previous_;
};

// Numbers (LC_NUMERIC) as a German session writes them: a comma before the fraction.
class DecimalCommaNumbers : public SessionLocale {
  public:
    DecimalCommaNumbers();
};

// Letter case (LC_CTYPE) as a Turkish session has it: the C library's toupper leaves 'i' as
// it is (its capital is the dotted İ) and tolower leaves 'I'.
class TurkishLetterCase : public SessionLocale {
  public:
    TurkishLetterCase();
};

// Runs `check` in the locale the test runs in, then again in a decimal-comma session; a
// failure says which run it came from, and a session that cannot be had is a failure too.
void inEitherNumberNotation(const std::function<void()>& check);

// The same with the Turkish letter case for the second run.
void inEitherLetterCase(const std::function<void()>& check);

// Runs `work` on a thread of its own and waits up to `seconds` for what it returns: none when it
// has not returned by then. A call that never returns (a read that waits for good) is left on
// its thread, and the test process ends anyway.
template <typename Work>
auto returnsWithin(double seconds, Work work) -> std::optional<decltype(work())> {
    auto done = std::make_shared<std::promise<decltype(work())>>();
    auto outcome = done->get_future();
    std::thread([done, work = std::move(work)]() mutable { done->set_value(work()); }).detach();
    if (outcome.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready)
        return std::nullopt;
    return outcome.get();
}

}  // namespace wv::test
