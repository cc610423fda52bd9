/*
 * Answers from the voice control's flags without changing them; batch states 1 and 2 stand for
 * posted and waiting for ramps.
 */
#include "synth/sc55/controller/sc55_voice_control_queries.hpp"

#include <algorithm>

bool sc55_voice_start_in_progress(const Sc55VoiceControl& v) {
    return v.start_pending == 1 || v.job_active == 1 || v.voice_write_batch.batch_state == 1 ||
           v.voice_write_batch.batch_state == 2;
}

// State 1 is left out: a posted batch has not loaded its voices yet.
bool sc55_voice_start_holds_voices(const Sc55VoiceControl& v) {
    return v.start_pending == 1 || v.job_active == 1 || v.voice_write_batch.batch_state == 2;
}

bool sc55_voice_requests_pending(const Sc55VoiceControl& v) {
    return std::any_of(v.voice_requests.begin(), v.voice_requests.end(),
                       [](const Sc55VoiceRequest& r) { return r.request != 0; });
}
