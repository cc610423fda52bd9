#include "machine/video/pixel_vectors.hpp"

namespace x68k {

bool pixelVectors() {
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("sse4.1");
    return have;
#else
    return false;
#endif
}

}  // namespace x68k
