#pragma once
// A small tmpfs mounted over a temporary folder for a test's lifetime, which the test can fill to the last block
// and make room on again (the disk that runs full under a write-back) or make read-only. Mounting needs root;
// mount() says why not.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/tests/kit/temp_folder.hpp"

namespace mac::test {

class SmallTmpfs {
public:
    explicit SmallTmpfs(std::string size = "128k") : size_(std::move(size)) {}
    ~SmallTmpfs() {
        if (mounted_) ::umount2(mountPoint_.path().c_str(), MNT_DETACH);
    }

    // True when mounted; otherwise why_not holds the reason.
    bool mount(std::string& why_not) {
        if (::geteuid() != 0) {
            why_not = "mounting a small tmpfs needs root";
            return false;
        }
        if (::mount("tavro-test", mountPoint_.path().c_str(), "tmpfs", 0, ("size=" + size_).c_str()) != 0) {
            why_not = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return false;
        }
        mounted_ = true;
        return true;
    }

    std::string file(const std::string& name) const { return mountPoint_.file(name); }
    const std::filesystem::path& path() const { return mountPoint_.path(); }

    // Writes a filler file until the file system refuses more.
    void fill() const {
        const int fd = ::open(file(kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        const std::vector<uint8_t> block(4096, 0xAA);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    void make_room() const { ::unlink(file(kFiller).c_str()); }
    // Read-only for everyone, root included.
    bool make_read_only() const {
        return ::mount(nullptr, mountPoint_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    static constexpr const char* kFiller = "filler";
    std::string size_;
    TempFolder mountPoint_;
    bool mounted_ = false;
};

}  // namespace mac::test
