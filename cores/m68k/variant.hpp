#pragma once
// The instruction bodies are compiled twice: once with the address and bus error checks, which then follow the
// options at run time, and once without any, for the usual case of both options off. M68K_CHECKED (0 or 1)
// selects the build; each lives in a namespace of its own, so the two never meet at link time.

#ifndef M68K_CHECKED
#error "the instruction groups are compiled with M68K_CHECKED set to 0 or 1"
#endif

#if M68K_CHECKED
#define M68K_VARIANT checked
#else
#define M68K_VARIANT unchecked
#endif

namespace m68k::detail::M68K_VARIANT {
inline constexpr bool kChecked = M68K_CHECKED != 0;
}  // namespace m68k::detail::M68K_VARIANT
