#pragma once
// The images that a posted insertion or launch could not put into their drive: the machine tells only when the
// job runs on the emulation thread, after the control call has returned 0, so the refusals wait here until the
// UI thread takes them to say so. Guarded by its own mutex (emulation thread to UI thread).

#include <cstdint>
#include <optional>
#include <string>

namespace mac {

enum class ImageDrive : uint8_t { Floppy, Sasi, Scsi };

struct RefusedImage {
    ImageDrive drive = ImageDrive::Floppy;
    int32_t number = 0;  // floppy drive, SASI unit or SCSI ID
    std::string path;
};

// From the jobs.
void record_refused_image(ImageDrive drive, int32_t number, const char* path);
// The oldest refusal not taken yet; none when there is none.
std::optional<RefusedImage> take_refused_image();

}  // namespace mac
