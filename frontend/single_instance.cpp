/*
 * Keeps one running instance per folder with a file lock and passes file paths to it over a
 * Unix-domain socket. The first process calls acquire, then listen, then take_hand_off repeatedly;
 * a process whose acquire returned false calls hand_off_to_running_instance instead. Both sides
 * must use the same folder, as the lock and socket paths are built from it. The lock decides who
 * owns the socket file, so that file is replaced or removed only by the process that holds the
 * lock.
 */
#include "frontend/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace frontend {
namespace {

constexpr int kReceiveTimeoutMs = 500;
constexpr std::size_t kHeaderBytes = 8;  // the tag, then the path's length as 32-bit little-endian

// lstat does not follow a symbolic link, so a link to a folder is refused. The mode must have no
// group or other bits: 0700 passes, while 0750 leaves 0050 and fails.
bool is_private_folder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0077) == 0;
}

bool fill_address(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing NUL, so with Linux's 108-byte sun_path the longest that
    // fits has 107 bytes.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void set_timeout(int fd, int option, int ms) {
    // Splits milliseconds into seconds and microseconds: 500 gives 0 and 500000, 5000 gives 5 and
    // 0.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool send_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
        // peer that has closed into an error return, where SIGPIPE would end the process by
        // default.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool receive_all(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed before the full size arrived; an expired receive timeout
        // comes back as a negative result. Both count as a cut message.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The kernel supplies these credentials, recorded when the peer connected; the message itself
// plays no part in them.
bool peer_is_user(int fd, uid_t user) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer && peer.uid == user;
}

int connect_to(const std::string& socket_path) {
    sockaddr_un address;
    if (!fill_address(socket_path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

std::optional<HandOff> read_hand_off(int fd) {
    unsigned char header[kHeaderBytes];
    if (!receive_all(fd, header, sizeof header) || std::memcmp(header, kHandOffTag, 4) != 0) return std::nullopt;
    // The bytes 2C 01 00 00 give 44 + 256 = 300. The last byte is widened to unsigned first,
    // because shifting 128 or more by 24 does not fit a signed int.
    uint32_t length = header[4] | (header[5] << 8) | (header[6] << 16) | (static_cast<uint32_t>(header[7]) << 24);
    // Checked before the resize, so a length from the header cannot make the string larger than
    // 65536 bytes.
    if (length > kMaxHandOffPath) return std::nullopt;
    HandOff hand_off;
    hand_off.path.resize(length);
    // For length 0 this succeeds without reading, and the empty path remains as the request to
    // come to the front.
    if (!receive_all(fd, hand_off.path.data(), length)) return std::nullopt;
    // A file name cannot hold a NUL byte.
    if (hand_off.path.find('\0') != std::string::npos) return std::nullopt;
    return hand_off;
}

std::string instance_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && is_private_folder(runtime)) return runtime;
    std::string folder = "/tmp/tavro-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    // The result of mkdir is not needed: the folder may exist from an earlier start, and this
    // check decides in both cases.
    return is_private_folder(folder) ? folder : std::string();
}

std::string instance_lock_path(const std::string& folder) {
    return folder + "/Tavro." TAVRO_INSTANCE_ID ".lock";
}

std::string instance_socket_path(const std::string& folder) {
    return folder + "/Tavro." TAVRO_INSTANCE_ID ".sock";
}

// The socket file goes before the lock is released. In the other order a new instance could take
// the lock and bind its own socket, which this unlink would then delete.
SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool SingleInstance::acquire(const std::string& folder) {
    std::string lock_path = instance_lock_path(folder);
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return true;  // no lock to be had: run, as an instance of its own
    // LOCK_NB makes a held lock fail at once. The kernel drops the lock when its holder ends, so a
    // lock file left on disk does not stop the next start.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        socket_path_ = instance_socket_path(folder);
        return true;
    }
    ::close(lock_fd_);
    lock_fd_ = -1;
    return false;
}

// Needs an acquire that really got the lock: after one that returned true without a lock file,
// lock_fd_ is still -1 and this returns false. A second call while listening is refused too.
bool SingleInstance::listen(uid_t accepted_user) {
    if (lock_fd_ < 0 || listen_fd_ >= 0) return false;
    sockaddr_un address;
    if (!fill_address(socket_path_, address)) return false;
    // The lock is ours, so a socket file left there belongs to an instance that has ended.
    ::unlink(socket_path_.c_str());
    // Non-blocking, so accept4 returns at once when nobody waits. On Linux the accepted sockets do
    // not inherit this, and their reads wait under the receive timeout.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    accepted_user_ = accepted_user;
    return true;
}

std::optional<HandOff> SingleInstance::take_hand_off() {
    if (listen_fd_ < 0) return std::nullopt;
    // A dropped connection moves on to the next waiting one, so it does not hide a valid hand-off
    // queued behind it.
    while (true) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::optional<HandOff> hand_off;
        if (peer_is_user(fd, accepted_user_)) {
            set_timeout(fd, SO_RCVTIMEO, kReceiveTimeoutMs);
            hand_off = read_hand_off(fd);
        }
        ::close(fd);
        if (hand_off) return hand_off;
    }
}

int hand_off_to_running_instance(const std::string& folder, const std::string& path) {
    if (path.size() > kMaxHandOffPath) return 1;
    std::string socket_path = instance_socket_path(folder);
    // The first instance holds its lock before it listens, so an early connect can fail; 50 tries
    // with 100 ms pauses cover about 5 seconds.
    for (int attempt = 0; attempt < kHandOffTries; ++attempt) {
        int fd = connect_to(socket_path);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kHandOffRetryMs));
            continue;
        }
        set_timeout(fd, SO_SNDTIMEO, kHandOffSendTimeoutMs);
        uint32_t length = static_cast<uint32_t>(path.size());
        unsigned char header[kHeaderBytes];
        std::memcpy(header, kHandOffTag, 4);
        for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<unsigned char>(length >> (8 * i));
        // The instance was reached; whether the message arrived whole does not change the exit code.
        if (send_all(fd, header, sizeof header)) send_all(fd, path.data(), path.size());
        ::close(fd);
        return 0;
    }
    return 1;
}

}  // namespace frontend
