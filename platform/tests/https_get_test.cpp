/*
 * Runs https_get against a real TLS server on the loopback address. The fixture makes a
 * self-signed certificate and a small JSON file in a temporary folder, starts openssl there on a
 * free port and waits until it accepts connections. The tests then vary one condition at a time:
 * the trusted certificate, the scheme, the size limit and the cancel flag.
 */
#include "platform/https_get.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/tests/kit/temp_folder.hpp"

extern char** environ;

namespace platform {
namespace {

using mac::test::TempFolder;

// Spawns a program found through PATH with its output discarded. Without background it waits and
// returns the exit status, or -1 when the spawn fails or a signal ended the program. With
// background it returns 0 at once, and the caller must reap the pid.
int run(std::vector<std::string> arguments, pid_t* background = nullptr) {
    std::vector<char*> argv;
    // argv points into the strings of arguments, which is a copy of its own and stays unchanged
    // until the spawn is done.
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    if (background) {
        *background = pid;
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port in address is left 0, so the kernel picks a free one at bind and getsockname reads it
// back.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// openssl's test server on 127.0.0.1 with a certificate made for the run, serving the files of its folder.
class HttpsServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The key is left unencrypted by -nodes so the server starts without asking for a pass
        // phrase. The address is in subjectAltName because the URLs name the server by IP.
        ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", folder_.file("key.pem"), "-out", certificate(), "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
                  0);
        mac::test::write_bytes(folder_.file("latest.json"), {'{', '"', 'a', '"', ':', '1', '}'});
        port_ = free_port();
        std::string accept = "127.0.0.1:" + std::to_string(port_);
        // -WWW serves paths relative to the working folder; the server runs from the test's folder.
        std::string script = "cd '" + folder_.path().string() + "' && exec openssl s_server -quiet -WWW -accept " +
                             accept + " -cert cert.pem -key key.pem";
        // exec replaces the shell, so server_ is the pid of openssl itself and the signal in
        // TearDown reaches it.
        ASSERT_EQ(run({"sh", "-c", script}, &server_), 0);
        // The spawn returns before the server listens; up to 200 tries 10 ms apart give it about
        // two seconds.
        for (int i = 0; i < 200 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(accepts(port_));
    }
    void TearDown() override {
        // server_ is still 0 when SetUp stopped early, and kill with pid 0 would signal the test's
        // whole process group.
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }

    std::string certificate() const { return folder_.file("cert.pem"); }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }
    HttpsGetOptions trusting() const {
        HttpsGetOptions options;
        // A self-signed certificate is its own authority, so it serves as the CA file.
        options.ca_file = certificate();
        return options;
    }

    TempFolder folder_;
    int port_ = 0;
    pid_t server_ = 0;
};

TEST_F(HttpsServer, ATrustedServerHandsOverTheWholeBody) {
    // The old content shows that the body is replaced, not appended to.
    std::string body = "old";
    EXPECT_TRUE(https_get(url("latest.json"), body, trusting()));
    EXPECT_EQ(body, "{\"a\":1}");
}

TEST_F(HttpsServer, AnUntrustedCertificateOrAnotherSchemeIsRefused) {
    std::string body;
    HttpsGetOptions system_authorities;
    system_authorities.connect_timeout_ms = 2000;
    EXPECT_FALSE(https_get(url("latest.json"), body, system_authorities)) << "a self-signed certificate";
    EXPECT_TRUE(body.empty());
    // Both URLs go with the trusting options, so a missing authority is not what makes them fail.
    std::string plain = "http://127.0.0.1:" + std::to_string(port_) + "/latest.json";
    EXPECT_FALSE(https_get(plain, body, trusting()));
    EXPECT_FALSE(https_get("file:///etc/hostname", body, trusting()));
}

TEST_F(HttpsServer, ABodyOverTheLimitOrAStoppedTransferFails) {
    std::string body;
    HttpsGetOptions small = trusting();
    // latest.json holds seven bytes, one more than this limit.
    small.max_body_bytes = 6;
    EXPECT_FALSE(https_get(url("latest.json"), body, small));
    EXPECT_TRUE(body.empty());

    // The flag is already set when the call begins.
    std::atomic<bool> stop{true};
    HttpsGetOptions stopped = trusting();
    stopped.cancel = &stop;
    EXPECT_FALSE(https_get(url("latest.json"), body, stopped));
}

}  // namespace
}  // namespace platform
