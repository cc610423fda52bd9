#include "cores/m68k/decoder.hpp"

#include "cores/m68k/exceptions.hpp"

namespace m68k::detail {

DispatchBuilder::DispatchBuilder(Handler fallback) {
    slots_.emplace(fallback, 0);
    handlers.push_back(fallback);
}

void DispatchBuilder::set(unsigned opcode, Handler handler) {
    auto [it, added] = slots_.try_emplace(handler, static_cast<uint16_t>(handlers.size()));
    if (added) handlers.push_back(handler);
    index[opcode & 0xFFFF] = it->second;
}

void DispatchBuilder::setEa(unsigned base, unsigned allowed, const ModeHandlers& modeHandlers) {
    for (unsigned ea = 0; ea < 64; ++ea) {
        int m = modeIndex(ea);
        if (m >= 0 && (allowed >> m & 1)) set(base | ea, modeHandlers[static_cast<size_t>(m)]);
    }
}

namespace {

DispatchTable build() {
    DispatchBuilder b(&illegalInstruction);
    for (unsigned op = 0xA000; op <= 0xAFFF; ++op) b.set(op, &lineA);
    for (unsigned op = 0xF000; op <= 0xFFFF; ++op) b.set(op, &lineF);
    installDataMovement(b);
    installArithmetic(b);
    installLogic(b);
    installShifts(b);
    installBitOps(b);
    installBcd(b);
    installMultiplyDivide(b);
    installProgramFlow(b);
    installSystem(b);
    DispatchTable t;
    t.index = b.index;
    t.handlers = std::move(b.handlers);
    return t;
}

}  // namespace

const DispatchTable& dispatchTable() {
    static const DispatchTable table = build();
    return table;
}

}  // namespace m68k::detail
