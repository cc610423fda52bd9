#pragma once
// The few operating-system services that the host, the machine's callbacks and the front end share: a folder
// listing, a sleep in microseconds, a real-time request for the time-critical threads, the atomic replacement
// of a file by its committed ".part" copy, a 128-bit division and the steady clock. They keep no shared state and
// may be called from any thread; a listing belongs to the thread that uses it.

#include <cstdint>

namespace mac {

__extension__ using Uint128 = unsigned __int128;

struct DirListing;

// Null when the folder cannot be listed.
DirListing* dir_open(const char* path);
// The next name, "." and ".." included, or null at the end; valid until the next call.
const char* dir_next(DirListing* listing);
void dir_close(DirListing* listing);

// Sleeps whole milliseconds: 0 us none, 1-1000 us one, 1001 us two.
void sleep_us(uint32_t us);

// Asks for a real-time policy for the calling thread; a refusal leaves the thread as it was.
void set_pro_audio_priority();

// Commits from to the disk, moves it over to and commits the folder that holds it; 0, or -1 when the move
// fails (to is then untouched).
int replace_file_atomically(const char* from, const char* to);

Uint128 udiv128(Uint128 dividend, Uint128 divisor);

uint64_t steady_clock_us();
double steady_clock_seconds();

}  // namespace mac
