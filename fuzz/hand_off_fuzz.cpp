// Fuzz target of the single-instance hand-off reader: whatever a peer sends, one message or none is read,
// never more than the limit, and never a path with a NUL byte.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "frontend/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    // A socket buffer holds far more than the largest message; what does not fit is cut, as a peer would.
    std::size_t sent = size < 200000 ? size : 200000;
    if (sent > 0 && ::send(fds[0], data, sent, MSG_DONTWAIT) < 0) std::abort();
    ::close(fds[0]);
    std::optional<frontend::HandOff> hand_off = frontend::read_hand_off(fds[1]);
    ::close(fds[1]);
    if (hand_off && (hand_off->path.size() > frontend::kMaxHandOffPath ||
                     hand_off->path.find('\0') != std::string::npos || hand_off->path.size() + 8 > sent)) {
        std::abort();
    }
    return 0;
}
