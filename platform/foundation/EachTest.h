#pragma once

#include <functional>

namespace wv::test {

// Process-wide state that tests change (a shared instance, a cache) and that the next test of
// the same run must find as a new process would: `step` runs before every later test, once
// that test's fresh data and cache folders are in place. Defined by the test main.
void beforeEachTest(std::function<void()> step);

}  // namespace wv::test
