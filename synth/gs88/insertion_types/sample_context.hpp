#pragma once
// Where an insertion program's sample runs: on its own (process), or as one of a run of samples on one block
// (processRun). In a run, the sections take the coefficient-only terms they stored when the run began, and the
// delay writes note their words for the window that the run settles at its end, in a loop that makes no call.
// A run whose writes land in slots that no other write of the run takes keeps no books while it runs: the ring
// still holds its words when it ends, and the count and the window follow them from there. Such a run whose
// block keeps every node that a program marks as bounded inside the 24-bit range, whatever signals reach it, also
// leaves those nodes unclamped, and one whose block also keeps the nodes a program marks as bounded in some modes
// in range leaves those unclamped too.

#include <concepts>

namespace gs88 {

struct SingleSample {};
struct RunSample {};
struct DistinctSlotsRunSample {};
struct BoundedDistinctSlotsRunSample {};
struct ModeBoundedDistinctSlotsRunSample {};

// A form of a run of distinct slots that leaves the bounded nodes unclamped.
template <class Context>
concept BoundedContext =
    std::same_as<Context, BoundedDistinctSlotsRunSample> || std::same_as<Context, ModeBoundedDistinctSlotsRunSample>;

// Any form of a run of distinct slots: none keeps books while it runs.
template <class Context>
concept DistinctSlotsContext = std::same_as<Context, DistinctSlotsRunSample> || BoundedContext<Context>;

// Any form of a run's sample: all take the stored terms.
template <class Context>
concept RunContext = std::same_as<Context, RunSample> || DistinctSlotsContext<Context>;

}  // namespace gs88
