#pragma once
// The host's side of x68k::HostCallbacks: files through the C runtime's streams, folder listings, the log on the
// standard error stream and the steady clock. A file opened with create is written under its name with ".part"
// appended and moved over the target only when the close has committed every byte, so a crash or a full disk
// during a write-back never leaves the old file half overwritten.

#include <cstdint>

#include "machine/host_face/host_callbacks.hpp"

namespace mac {

// Without create only a regular file or a block device opens. With create the new version is written beside the
// file that path leads to (through any links) and takes that file's permissions and, where it may, its owner.
void* open_file(const char* path, int create);
// 0 when the file is closed and, for a created one, committed over its target; -1 otherwise (the target then
// keeps its old content and no ".part" is left behind).
int close_file(void* handle);
int32_t read_file(void* handle, void* buffer, int32_t length);
int32_t write_file(void* handle, const void* buffer, int32_t length);
// whence 0 from the start, 1 from the current position, any other from the end; the new position or -1.
int64_t seek_file(void* handle, int64_t offset, int32_t whence);
void* open_dir(const char* path);
int read_dir(void* listing, x68k::DirEntry* entry);
void close_dir(void* listing);
void log_line(const char* text);
uint64_t clock_us();

// Non-zero when a write-back could replace the image: the file the path leads to and its folder are writable.
int32_t image_writable(const char* path);
// The same decision with the permission test given (access(2) for image_writable).
bool image_writable_with(const char* path, int (*probe)(const char* path, int mode));

// Slots 0-9 filled with the functions above, the sinks and the last two slots empty.
x68k::HostCallbacks default_host_callbacks();

}  // namespace mac
