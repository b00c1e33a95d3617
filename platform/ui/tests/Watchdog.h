#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace wv::test {

// For a child test that would otherwise wait for a service for good: after `patience` it says
// what it still waits for and ends with status 3, which its parent reports as a failure.
inline void endIfStillWaitingAfter(std::chrono::seconds patience, const char* waitingFor) {
    std::thread([patience, waitingFor] {
        std::this_thread::sleep_for(patience);
        std::printf("still waiting for %s\n", waitingFor);
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();
}

}  // namespace wv::test
