#pragma once
// native_engine::apply_dirty and native_engine::update_effect_routing: how parameter changes reach the effect
// section. Until the effect blocks and their routing are configured from the parameters, the engine records each
// request (its count and latency) so that the parameter side can be followed.
