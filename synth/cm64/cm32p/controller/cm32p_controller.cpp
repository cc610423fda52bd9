#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"

void cm32p_controller_reset(Cm32pController& c) {
    c.max_overshoot = 0;
    c.wait_giveups = 0;
    c.late_bytes = 0;
    c.steps = 0;
    c.idle_skipped = 0;
    c.clock.owner = &c;
    c.clock.time = 0;
    c.last_block = 0;
    c.next_tick = kCm32pFirstTick;
}
