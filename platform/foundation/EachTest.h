#pragma once

#include <filesystem>
#include <functional>

namespace wv::test {

// Process-wide state that tests change (a shared instance, a cache) and that the next test of
// the same run must find as a new process would: `step` runs before every later test, once
// that test's fresh data and cache folders are in place. Defined by the test main.
void beforeEachTest(std::function<void()> step);

// The folder the test main made for this run of the program; every test's folders lie below it,
// and it is removed when the program returns from its tests. A test program run by a test makes
// its folder inside the running program's, so one that ends otherwise is cleaned up with it.
const std::filesystem::path& programFolder();

}  // namespace wv::test
