#include "synth/cm64/pdsp/pdsp_register4_scratch.hpp"

#include <cstdlib>

#include "synth/cm64/pdsp/pdsp_arithmetic.hpp"

void pdsp_close_register4_scratch(PdspUnit& unit, int32_t r4) {
    const auto p = [&](int step, int32_t x) {
        return pdsp_product(unit.coefficients[size_t(step)], unit.shifts[size_t(step)], x);
    };
    // Step 204 takes step 200's product, step 214 adds step 212's to what step 209 read back.
    const int32_t first = pdsp_saturate(p(200, r4));
    const int32_t second = pdsp_saturate(p(212, r4) + pdsp_saturate(p(210, first)));
    // Steps 228-238: latch 2 keeps the sum, register 0 and latch 3 what steps 231 and 236 make of it.
    const int32_t passed = pdsp_saturate(p(229, second));
    const int32_t folded = pdsp_saturate(passed - std::abs(p(233, passed)));
    const int32_t last = pdsp_saturate(passed - p(236, folded));
    unit.registers[0] = last;
    unit.latch2 = second;
    unit.latch3 = last;
    if (r4 != 0) ++unit.fast_trace.scratch_closes;
}
