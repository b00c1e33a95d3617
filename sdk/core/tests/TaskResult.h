#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/Error.h"
#include "platform/net/URLResponse.h"

namespace wv::testing {

// What a data task's completion handed back, kept for the test to inspect after the wait.
struct TaskResult {
    std::optional<std::string> data;
    std::optional<net::URLResponse> response;
    std::optional<net::Error> error;
    int64_t code() const { return error ? error->code : 0; }
};

}  // namespace wv::testing
