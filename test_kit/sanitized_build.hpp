#pragma once
// Whether this binary is built with AddressSanitizer or ThreadSanitizer. Its code then runs several times slower,
// too slow for a sound module to keep real time beside the machine, so tests that time what a module plays
// through the whole program cannot hold their timing there.

namespace test_kit {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace test_kit
