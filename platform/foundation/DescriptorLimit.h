#pragma once

#include <sys/resource.h>

namespace wv {

// Raises the soft limit on open descriptors towards the hard one, to at most `ceiling`; never
// lowers it. A session started with a low soft limit (`ulimit -Sn 20`, a service manager's
// setting) left the program, which holds about twenty at rest, failing to open its statistics
// and settings files. Nothing in the program waits on descriptors with select(), whose sets
// end at 1024; the ceiling keeps the numbers near that anyway. Returns the soft limit in force
// afterwards.
rlim_t raiseDescriptorLimit(rlim_t ceiling = 4096);

}  // namespace wv
