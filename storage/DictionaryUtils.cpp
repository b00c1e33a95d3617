/*
 * Reads integers and Booleans out of plist values, with a fallback when a value does not convert.
 * intForKey goes through intFromValue, which calls convertsToInt before casting a real.
 */
#include "storage/DictionaryUtils.h"

#include <cmath>

namespace wv {

int64_t intForKey(const plist::Dictionary& dictionary, std::string_view key, int64_t fallback) {
    const plist::Value* value = dictionary.find(key);
    if (!value) return fallback;
    return intFromValue(*value).value_or(fallback);
}

std::optional<int64_t> intFromValue(const plist::Value& value) {
    // Integers are tried first, then Booleans as 1 or 0, then reals truncated toward zero, so 2.7
    // gives 2 and -2.7 gives -2.
    if (auto i = value.get<int64_t>()) return *i;
    if (auto b = value.get<bool>()) return *b ? 1 : 0;
    if (auto d = value.get<double>()) {
        if (convertsToInt(value)) return int64_t(*d);
    }
    return std::nullopt;
}

bool convertsToInt(const plist::Value& value) {
    if (value.get<int64_t>() || value.get<bool>()) return true;
    const double* d = value.get<double>();
    // The bound stays below int64_t's maximum of about 9.22e18, so the cast cannot overflow. NaN
    // and infinities fail too.
    return d && std::isfinite(*d) && std::fabs(*d) < 9.2e18;
}

bool boolForKey(const plist::Dictionary& dictionary, std::string_view key, bool fallback) {
    const plist::Value* value = dictionary.find(key);
    if (!value) return fallback;
    if (auto b = value->get<bool>()) return *b;
    // Any non-zero integer counts as true, so 2 gives true.
    if (auto i = value->get<int64_t>()) return *i != 0;
    // A NaN is not 0 either, yet no more a choice of "on" than an infinity is.
    if (auto d = value->get<double>()) return std::isfinite(*d) ? *d != 0 : fallback;
    return fallback;
}

}  // namespace wv
