/*
 * Runs a compiled program over float rows in reverb.work. la_reverb_run halves the two inputs into
 * rows, loads the rows read from delay memory, follows the schedule of nodes and feedback groups,
 * sums the two outputs and then stores the written rows back to the circular memory. Reads come
 * before writes and share one base, reverb.position, which moves on only afterwards. A block with
 * silent input is skipped once the memory has been cleared.
 */
#include "synth/cm64/la/la_reverb_run.hpp"

#include <algorithm>
#include <cmath>

namespace {

float sat(float x) {
    return std::clamp(x, -32768.0f, 32767.0f);
}

bool inputSilent(const int16_t (*frames)[4], uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // Drops the lowest bit as the input load does: a value of 1 counts as silence, while -1
        // shifts to -1 and does not.
        if (int16_t(frames[i][0] | frames[i][1]) >> 1 != 0) return false;
    }
    return true;
}

// A row as the sum of its terms, one multiply and one add per term (the build does not contract them).
void sumTerms(const LaReverbProgram& program, float* work, float* out, uint32_t first, uint32_t termCount,
              uint32_t count) {
    // The work row still holds earlier values, so a row without terms must be zeroed.
    if (termCount == 0) {
        std::fill_n(out, count, 0.0f);
        return;
    }
    const LaReverbRowTerm& head = program.row_terms[first];
    // The first term overwrites the row and the later ones add to it, so a later term reading the
    // output row would see a partial sum.
    for (uint32_t i = 0; i < count; ++i) out[i] = work[head.row + i] * head.weight;
    for (uint32_t t = first + 1; t < first + termCount; ++t) {
        const float* src = work + program.row_terms[t].row;
        const float w = program.row_terms[t].weight;
        for (uint32_t i = 0; i < count; ++i) {
            out[i] = out[i] + src[i] * w;
        }
    }
}

void applyCopies(const LaReverbProgram& program, float* work, const LaReverbNode& node, uint32_t count) {
    for (uint32_t k = node.first_copy; k < node.first_copy + node.copy_count; ++k) {
        const LaReverbCopy& copy = program.copies[k];
        const uint32_t shift = uint32_t(copy.shift);
        // A shift past the block has nothing to copy, and count - shift would wrap. With count 32
        // and shift 5, samples 0..26 land at 5..31 and the target's first five keep their values.
        if (shift >= count) continue;
        std::copy_n(work + node.row, count - shift, work + copy.row + shift);
    }
}

void runNode(const LaReverbProgram& program, float* work, const LaReverbNode& node, uint32_t count) {
    float* row = work + node.row;
    sumTerms(program, work, row, node.first_term, node.term_count, count);
    // Clamped before the copies, so that forwarded samples carry the clamped value too.
    for (uint32_t i = 0; i < count; ++i) row[i] = sat(row[i]);
    applyCopies(program, work, node, count);
}

// Four feedback loops side by side, each y = sat(previous y * g1 + input), written over the input
// row. With g1 0.5, state 100 and inputs 10, 0 the row becomes 60, 30. All four sections are read,
// so a group needs four valid ones.
void runGroupOneStage(float* work, const LaReverbGroup& group, uint32_t count) {
    float prev[4];
    for (int s = 0; s < 4; ++s) prev[s] = work[group.sections[s].state];
    for (uint32_t i = 0; i < count; ++i) {
        for (int s = 0; s < 4; ++s) {
            const LaReverbSection& sec = group.sections[s];
            const float y = sat(prev[s] * sec.g1 + work[sec.a + i]);
            work[sec.a + i] = y;
            prev[s] = y;
        }
    }
}

void runGroupTwoStage(float* work, const LaReverbGroup& group, uint32_t count) {
    float prev[4];
    for (int s = 0; s < 4; ++s) prev[s] = work[group.sections[s].state];
    for (uint32_t i = 0; i < count; ++i) {
        for (int s = 0; s < 4; ++s) {
            const LaReverbSection& sec = group.sections[s];
            const float y = sat(prev[s] * sec.g1 + work[sec.a + i]);
            work[sec.a + i] = y;
            // Takes this sample's y, and z is what feeds back: state 100, g1 0.5, a 10, g2 -0.5, b
            // 40 give y 60 and z 10.
            const float z = sat(y * sec.g2 + work[sec.b + i]);
            work[sec.c + i] = z;
            prev[s] = z;
        }
    }
}

void runGroup(LaReverb& reverb, const LaReverbProgram& program, const LaReverbGroup& group, uint32_t count) {
    float* work = reverb.work.data();
    for (uint32_t n = group.first_node; n < group.first_node + group.node_count; ++n) {
        const LaReverbNode& node = program.nodes[n];
        // Left unclamped: the stage loops clamp after adding the feedback, and clamping here as
        // well could change that sum.
        sumTerms(program, work, work + node.row, node.first_term, node.term_count, count);
    }
    if (group.two_stage) {
        la_reverb_run_group_two_stage(reverb, group, count);
    } else {
        runGroupOneStage(work, group, count);
    }
    for (uint32_t n = group.first_node; n < group.first_node + group.node_count; ++n) {
        applyCopies(program, work, program.nodes[n], count);
    }
}

void silenceOutputs(float* out_1, float* out_2, uint32_t count) {
    std::fill_n(out_1, count, 0.0f);
    std::fill_n(out_2, count, 0.0f);
}

}  // namespace

void la_reverb_run_group_two_stage(LaReverb& reverb, const LaReverbGroup& group, uint32_t count) {
    runGroupTwoStage(reverb.work.data(), group, count);
}

void la_reverb_run(LaReverb& reverb, const int16_t (*frames)[4], float* out_1, float* out_2, uint32_t count) {
    count = std::min<uint32_t>(count, 32);
    const bool quietInput = inputSilent(frames, count);
    const LaReverbProgram* program =
        reverb.setting < reverb.programs.size() ? &reverb.programs[reverb.setting] : nullptr;
    // A setting that did not compile plays dry, like a reverb whose memory holds nothing.
    if ((reverb.silent && quietInput) || !program || !program->compiled) {
        silenceOutputs(out_1, out_2, count);
        reverb.position = (reverb.position + count) & kLaReverbAddressMask;
        return;
    }
    reverb.samples_run += count;
    reverb.silent = 0;
    float* work = reverb.work.data();
    for (uint32_t i = 0; i < count; ++i) {
        work[kLaReverbInput0Row + i] = float(frames[i][0] >> 1);
        work[kLaReverbInput1Row + i] = float(frames[i][1] >> 1);
    }
    for (const LaReverbAccess& read : program->reads) {
        const uint32_t start = reverb.position + read.offset;
        // Samples that this block itself will write are still the old ones here; applyCopies
        // replaces them in the rows later.
        for (uint32_t i = 0; i < count; ++i) work[read.row + i] = reverb.memory[(start + i) & kLaReverbAddressMask];
    }
    for (const LaReverbScheduleEntry& entry : program->schedule) {
        if (entry.kind == kLaEntryNode) {
            runNode(*program, work, program->nodes[entry.index], count);
        } else {
            runGroup(reverb, *program, program->groups[entry.index], count);
        }
    }
    sumTerms(*program, work, out_1, program->out_1_first, program->out_1_count, count);
    sumTerms(*program, work, out_2, program->out_2_first, program->out_2_count, count);
    for (uint32_t i = 0; i < count; ++i) {
        out_1[i] = sat(out_1[i]);
        out_2[i] = sat(out_2[i]);
    }
    float peak = 0.0f;
    // Stored in list order, so where two writes meet at one address the later one stays.
    for (const LaReverbAccess& write : program->writes) {
        const uint32_t start = reverb.position + write.offset;
        for (uint32_t i = 0; i < count; ++i) {
            const float v = work[write.row + i];
            peak = std::max(peak, std::fabs(v));
            reverb.memory[(start + i) & kLaReverbAddressMask] = v;
        }
    }
    reverb.position = (reverb.position + count) & kLaReverbAddressMask;
    // A reverb that has died away on silent input is cleared once and then costs nothing.
    if (peak < 2.0f && quietInput) {
        reverb.quiet_samples += count;
    } else {
        // A louder block or any input restarts the count, so the quiet stretch must be unbroken.
        reverb.quiet_samples = 0;
    }
    if (reverb.quiet_samples >= kLaReverbQuietLimit) {
        std::fill(std::begin(reverb.memory), std::end(reverb.memory), 0.0f);
        // quiet_samples keeps its value here; only a block with input leaves the silent state, and
        // that block sets it to zero.
        reverb.silent = 1;
    }
}
