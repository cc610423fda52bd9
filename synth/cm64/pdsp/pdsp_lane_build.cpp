#include "synth/cm64/pdsp/pdsp_lane_build.hpp"

bool pdsp_have_avx2() {
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}
