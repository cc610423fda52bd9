/*
 * Fills the tables that turn a 16-bit opcode into a handler call. A builder starts with every
 * opcode on the fallback, the line A and line F ranges are set, then the instruction groups
 * install their own handlers over that. The finished index and handler list are looked up
 * together, first the slot and then the function.
 */
#include "cores/m68k/decoder.hpp"

#include "cores/m68k/exceptions.hpp"

namespace m68k::detail {

DispatchBuilder::DispatchBuilder(Handler fallback) {
    slots_.emplace(fallback, 0);
    handlers.push_back(fallback);
}

// A new handler's slot is the list size before it is appended, so the first one after the fallback
// gets slot 1. A handler seen before reuses its slot, and a later call for the same opcode wins.
void DispatchBuilder::set(unsigned opcode, Handler handler) {
    auto [it, added] = slots_.try_emplace(handler, static_cast<uint16_t>(handlers.size()));
    if (added) handlers.push_back(handler);
    index[opcode & 0xFFFF] = it->second;
}

void DispatchBuilder::setEa(unsigned base, unsigned allowed, const ModeHandlers& modeHandlers) {
    for (unsigned ea = 0; ea < 64; ++ea) {
        int m = modeIndex(ea);
        // Bit m of allowed admits mode m; encodings with a negative mode index keep their earlier
        // handler.
        if (m >= 0 && (allowed >> m & 1)) set(base | ea, modeHandlers[static_cast<size_t>(m)]);
    }
}

namespace {

template <typename Groups>
DispatchTable build() {
    DispatchBuilder b(&illegalInstruction);
    for (unsigned op = 0xA000; op <= 0xAFFF; ++op) b.set(op, &lineA);
    for (unsigned op = 0xF000; op <= 0xFFFF; ++op) b.set(op, &lineF);
    Groups::install(b);
    DispatchTable t;
    t.index = b.index;
    t.handlers = std::move(b.handlers);
    return t;
}

#define M68K_GROUPS_OF(ns)                        \
    struct ns##Groups {                           \
        static void install(DispatchBuilder& b) { \
            ns::installDataMovement(b);           \
            ns::installArithmetic(b);             \
            ns::installLogic(b);                  \
            ns::installShifts(b);                 \
            ns::installBitOps(b);                 \
            ns::installBcd(b);                    \
            ns::installMultiplyDivide(b);         \
            ns::installProgramFlow(b);            \
            ns::installSystem(b);                 \
        }                                         \
    };
M68K_GROUPS_OF(checked)
M68K_GROUPS_OF(unchecked)
#undef M68K_GROUPS_OF

}  // namespace

// The first call builds both tables, whichever is asked for. They are static, so the raw pointers
// a Cpu keeps stay valid.
const DispatchTable& dispatchTable(bool checked) {
    static const DispatchTable checkedTable = build<checkedGroups>();
    static const DispatchTable uncheckedTable = build<uncheckedGroups>();
    return checked ? checkedTable : uncheckedTable;
}

}  // namespace m68k::detail
