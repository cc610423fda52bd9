/*
 * Checks that one process at a time holds a folder's lock, that a later start passes its file over
 * a local socket, and which folder serves for both. The holder calls acquire, then listen with the
 * user id it accepts, and the test polls take_hand_off for what arrived. Second starts run mostly
 * in forked children, whose exit code carries the result back to the parent. Each lock or socket
 * test uses its own TempFolder, so a running copy of the program is not disturbed.
 */
#include "frontend/single_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "frontend/tests/kit/temp_text_folder.hpp"

namespace frontend {
namespace {

using test::TempFolder;

// Runs work in a child process and returns its exit code.
class Child {
public:
    explicit Child(const std::function<int()>& work) {
        pid_ = ::fork();
        // _exit ends the child without unwinding the test's stack. A normal return would run the
        // child's copy of the TempFolder destructor and delete the folder the parent still uses.
        if (pid_ == 0) ::_exit(work());
    }
    // Blocks until the child ends and reaps it, so call it once per Child: a second waitpid finds
    // no child to report on.
    int exit_code() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // A child killed by a signal gives -1, which no real exit code (0 to 255) can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
};

// Waits up to two seconds for a hand-off to arrive.
std::optional<HandOff> wait_for_hand_off(SingleInstance& instance) {
    for (int i = 0; i < 200; ++i) {
        if (std::optional<HandOff> hand_off = instance.take_hand_off()) return hand_off;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Sends raw bytes to the instance's socket, as a peer that does not follow the protocol would.
void send_raw(const std::string& folder, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = instance_socket_path(folder);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A failed ASSERT leaves this helper, not the test that called it, so the caller's loop still
    // goes on to its next message.
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(SingleInstance, OnlyOneHolderOfTheLock) {
    TempFolder folder;
    SingleInstance first;
    ASSERT_TRUE(first.acquire(folder.path()));
    {
        SingleInstance second;
        EXPECT_FALSE(second.acquire(folder.path()));
    }
    // By now the second holder is destroyed, so the child also shows that a refused attempt does
    // not release the first one's lock. Exit code 0 means refused, 1 would mean acquired.
    EXPECT_EQ(Child([&] {
                  SingleInstance other;
                  return other.acquire(folder.path()) ? 1 : 0;
              }).exit_code(),
              0);
}

TEST(SingleInstance, ASecondStartHandsOverItsFileAndEndsWithZero) {
    TempFolder folder;
    SingleInstance first;
    ASSERT_TRUE(first.acquire(folder.path()));
    ASSERT_TRUE(first.listen(::getuid()));

    // The space and the multi-byte characters must come through byte for byte. The file itself
    // need not exist.
    const std::string path = "/home/user/ゲーム/disk A.d88";
    EXPECT_EQ(Child([&] { return hand_off_to_running_instance(folder.path(), path); }).exit_code(), 0);
    std::optional<HandOff> hand_off = wait_for_hand_off(first);
    ASSERT_TRUE(hand_off);
    EXPECT_EQ(hand_off->path, path);

    // Without a file the message only brings the window to the front.
    EXPECT_EQ(Child([&] { return hand_off_to_running_instance(folder.path(), ""); }).exit_code(), 0);
    hand_off = wait_for_hand_off(first);
    // A message without a file is a present HandOff with an empty path, distinct from no message
    // at all.
    ASSERT_TRUE(hand_off);
    EXPECT_TRUE(hand_off->path.empty());
    EXPECT_FALSE(first.take_hand_off());
}

TEST(SingleInstance, AStartThatComesBeforeTheSocketIsListeningStillReachesIt) {
    TempFolder folder;
    SingleInstance first;
    ASSERT_TRUE(first.acquire(folder.path()));
    Child second([&] { return hand_off_to_running_instance(folder.path(), "/a.dim"); });
    // With tries 100 ms apart, those at about 0, 100 and 200 ms find no socket, and one soon after
    // listen gets through.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(first.listen(::getuid()));
    EXPECT_EQ(second.exit_code(), 0);
    std::optional<HandOff> hand_off = wait_for_hand_off(first);
    ASSERT_TRUE(hand_off);
    EXPECT_EQ(hand_off->path, "/a.dim");
}

TEST(SingleInstance, WithoutARunningInstanceTheHandOffGivesUpWithOne) {
    TempFolder folder;
    // Fifty tries have 49 gaps between them, and 49 x 100 ms is the 4900 ms floor checked below.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hand_off_to_running_instance(folder.path(), "/a.d88"), 1);
    // 50 tries, 100 ms apart.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
}

TEST(SingleInstance, PeersOfAnotherUserAndMalformedMessagesAreRefused) {
    TempFolder folder;
    {
        SingleInstance first;
        ASSERT_TRUE(first.acquire(folder.path()));
        // Every peer of this test is this user, so accepting only another user makes each one foreign.
        ASSERT_TRUE(first.listen(::getuid() + 1));
        // The sender still gets 0: its result does not tell whether the holder accepted the
        // message.
        EXPECT_EQ(hand_off_to_running_instance(folder.path(), "/a.d88"), 0);
        // Nothing is expected, so a short pause gives a wrongly accepted message time to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(first.take_hand_off());
    }
    // The same folder is acquired and listened on again, which works only if the holder above gave
    // up both at the end of its scope.
    SingleInstance first;
    ASSERT_TRUE(first.acquire(folder.path()));
    ASSERT_TRUE(first.listen(::getuid()));
    // The lengths are given because a plain literal would end at its first NUL. A message is a
    // four-byte tag, a four-byte length with the lowest byte first, then the path. The second
    // entry announces 5 bytes and brings 2; the fourth announces 4 and brings 4, so the NUL alone
    // spoils it.
    const std::string malformed[] = {
        std::string("TAVX\0\0\0\0", 8),          // another tag
        std::string("TAVR\x05\0\0\0/a", 10),     // shorter than its length
        std::string("TAVR\xff\xff\xff\x7f", 8),  // a length beyond any path
        std::string("TAVR\x04\0\0\0/a\0b", 12),  // a NUL inside the path
        std::string("TA", 2),                    // a cut header
    };
    for (const std::string& bytes : malformed) send_raw(folder.path(), bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(first.take_hand_off());
}

TEST(InstanceFolder, ARuntimeFolderOthersCanEnterIsNotUsed) {
    TempFolder runtime;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, since the setenv below may invalidate the pointer getenv returned.
    std::string saved_value = saved ? saved : "";
    ::chmod(runtime.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_EQ(instance_folder(), runtime.path().string());
    ::chmod(runtime.path().c_str(), 0755);
    std::string fallback = instance_folder();
    EXPECT_EQ(fallback, "/tmp/tavro-" + std::to_string(::getuid()));
    struct stat st {};
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An unset variable is not the same as an empty one, so it is removed again rather than set to
    // "".
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace frontend
