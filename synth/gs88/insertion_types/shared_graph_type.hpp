#pragma once
// Registration of the insertion types whose signal graph several types share and which differ only in their data.
// Each type still gets a program class of its own, so that two such types are told apart by their class.

#include <memory>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_program.hpp"

// The type's own program class `Program`, a graph with nothing added.
#define GS88_SHARED_GRAPH_PROGRAM(graph)                                                                  \
    class Program final : public graph {                                                                  \
    public:                                                                                               \
        static std::unique_ptr<::gs88::InsertionProgram> create() { return std::make_unique<Program>(); } \
    }

// One type of a file that holds several: ns, the type's namespace; graph, the shared program class;
// coefficients, an expression giving the table; stepProgram, a step program (its steps and groups).
#define GS88_SHARED_GRAPH_TYPE(ns, graph, msb, lsb, name, coefficients, delayOffsets, params, stepProgram)   \
    namespace ns {                                                                                           \
    namespace {                                                                                              \
    GS88_SHARED_GRAPH_PROGRAM(graph);                                                                        \
    constexpr auto kCoefficients = coefficients;                                                             \
    }                                                                                                        \
    constexpr ::gs88::InsertionTypeDescriptor descriptor =                                                   \
        ::gs88::descriptor::describe(msb, lsb, name, kCoefficients, delayOffsets, params, stepProgram.steps, \
                                     stepProgram.groups, {}, -1, &Program::create);                          \
    }
