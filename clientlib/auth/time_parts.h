#pragma once
// A moment split into calendar parts and back, safe on any thread. The C
// library names these differently per platform (localtime_r, gmtime_r and
// timegm; Windows' C runtime: localtime_s, gmtime_s and _mkgmtime).

#include <ctime>

namespace auth {

inline std::tm localParts(std::time_t t) {
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &t);
#else
    localtime_r(&t, &parts);
#endif
    return parts;
}

inline std::tm utcParts(std::time_t t) {
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &t);
#else
    gmtime_r(&t, &parts);
#endif
    return parts;
}

// The moment of UTC calendar parts; -1 for parts that name none.
inline std::time_t utcMoment(std::tm parts) {
#ifdef _WIN32
    return _mkgmtime(&parts);
#else
    return timegm(&parts);
#endif
}

}  // namespace auth
