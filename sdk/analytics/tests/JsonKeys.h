#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wv::testing {

// An object's keys in the order they are stored, which is the order a reader of the text sees.
inline std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace wv::testing
