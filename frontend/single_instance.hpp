#pragma once
// One running instance per user: the first start holds a lock file and listens on a Unix-domain socket beside
// it; a later start hands its file (or, without one, a request to come to the front) to the running instance
// through that socket and ends.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace frontend {

inline constexpr char kHandOffTag[4] = {'T', 'A', 'V', 'R'};
inline constexpr int kHandOffTries = 50;
inline constexpr int kHandOffRetryMs = 100;
inline constexpr int kHandOffSendTimeoutMs = 5000;
// Longest path a hand-off carries.
inline constexpr uint32_t kMaxHandOffPath = 65536;

// $XDG_RUNTIME_DIR, else /tmp/tavro-<uid> made with mode 0700; empty when neither is a folder of this user
// that others cannot enter.
std::string instance_folder();

// What a second start asked for: bring the window to the front, and launch the path when it is not empty.
struct HandOff {
    std::string path;
};

class SingleInstance {
public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the instance lock in folder; false when another process holds it.
    bool acquire(const std::string& folder);
    // Listens for hand-offs from peers of the given user; false when the socket cannot be made.
    bool listen(uid_t accepted_user);
    // Takes one waiting hand-off without blocking; peers of other users and malformed messages are dropped.
    std::optional<HandOff> take_hand_off();

private:
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    uid_t accepted_user_ = 0;
    std::string socket_path_;
};

// The second start's side: up to 50 tries 100 ms apart to reach the running instance, then the message.
// Returns the exit code: 0 once a running instance was reached, 1 when none was.
int hand_off_to_running_instance(const std::string& folder, const std::string& path);

// Reads one hand-off message from a connected socket: the tag, the path's length as 32-bit little-endian and
// the path. None for another tag, a length above kMaxHandOffPath, a cut message or a path holding a NUL byte.
std::optional<HandOff> read_hand_off(int fd);

std::string instance_lock_path(const std::string& folder);
std::string instance_socket_path(const std::string& folder);

}  // namespace frontend
