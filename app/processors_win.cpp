#include "app/processors.h"

#include <bitset>

#include <windows.h>

namespace app {

int usableProcessorCount() {
    // The mask covers this process's processor group (up to 64), which is
    // where its threads run unless it asks for more.
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
    return static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
}

}  // namespace app
