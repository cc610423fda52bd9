#pragma once
// The 32 part signals of the voice mix weighted by their chorus and delay sends: two sums of Q13 products, each
// product truncated towards zero before it is added. Runs on AVX2 where the processor has it.

#include <cstdint>

namespace gs88 {

struct PartSums {
    int64_t chorus;
    int64_t delay;
};

PartSums partSums(const int32_t* parts, const int32_t* chorusSends, const int32_t* delaySends);
// The plain form, whatever the processor (for comparison).
PartSums partSumsScalar(const int32_t* parts, const int32_t* chorusSends, const int32_t* delaySends);

}  // namespace gs88
