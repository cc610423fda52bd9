#pragma once
// Where an insertion program's sample runs: on its own (process), or as one of a run of samples on one block
// (processRun). In a run, the sections take the coefficient-only terms they stored when the run began, and the
// delay writes note their words for the window that the run settles at its end, in a loop that makes no call.

namespace gs88 {

struct SingleSample {};
struct RunSample {};

}  // namespace gs88
