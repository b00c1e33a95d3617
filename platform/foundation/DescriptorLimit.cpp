#include "platform/foundation/DescriptorLimit.h"

#include <algorithm>

namespace wv {

rlim_t raiseDescriptorLimit(rlim_t ceiling) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // RLIM_INFINITY is the largest value, so an unlimited hard limit gives the ceiling.
    const rlim_t wanted = std::min(limit.rlim_max, ceiling);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
    }
    return limit.rlim_cur;
}

}  // namespace wv
