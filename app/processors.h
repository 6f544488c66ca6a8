#pragma once
// How many processors this process may run on (its affinity: a container's
// or taskset's share, not the machine's); 0 when the system cannot tell.
// Platform-specific: processors_posix.cpp, processors_win.cpp.

namespace app {

int usableProcessorCount();

}  // namespace app
