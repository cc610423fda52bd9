#pragma once
// The 32 part signals of the voice mix weighted by their chorus and delay sends: two sums of Q13 products, each
// product truncated towards zero before it is added. Runs on AVX2 where the processor has it. The sums are exact
// in their low 29 bits, all that the buses keep after their wrap.

#include <cstddef>
#include <cstdint>

namespace gs88 {

struct PartSums {
    int64_t chorus;
    int64_t delay;
};

// All 32 part signals are 0.
bool partsSilent(const int32_t* parts);
// All 32 part signals of each of `count` rows are 0, row t's starting at parts + t x rowWords.
bool partsSilentInRows(const int32_t* parts, size_t rowWords, int count);
PartSums partSums(const int32_t* parts, const int32_t* chorusSends, const int32_t* delaySends);
// The sums' low 32 bits for n rows of cells, parts starting `offset` words into each row, on AVX2 in doubles: a send
// below 2^21 in magnitude times any 32-bit signal is exact there, and so is each truncated quotient and the sum.
// False, with nothing written, when a send is too large or the processor lacks AVX2.
bool partSumsRows(const int32_t* const* rows, size_t offset, int n, const int32_t* chorusSends,
                  const int32_t* delaySends, int32_t* chorus, int32_t* delay);
// The plain form, whatever the processor (for comparison).
PartSums partSumsScalar(const int32_t* parts, const int32_t* chorusSends, const int32_t* delaySends);

}  // namespace gs88
