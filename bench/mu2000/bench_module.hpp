#pragma once
// The MU2000 module of the benchmarks: created from the test kit's synthetic ROM set with a catalog of its own.

#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace smu2000::bench {

struct bench_module {
    bench_module() {
        mu2000_rom_set set = testing::synthetic_rom_set().rom_set();
        module.create(set, nullptr);
    }
    catalog_slot catalog;
    module_state module{catalog};
};

}  // namespace smu2000::bench
