#include "host/control_api/refused_images.hpp"

#include "host/control_api/handoff_queue.hpp"

namespace mac {
namespace {

// A user cannot queue many images between two UI frames; more than this are old news and dropped.
HandoffQueue<RefusedImage, 16>& refusals() {
    static HandoffQueue<RefusedImage, 16> queue;
    return queue;
}

}  // namespace

void record_refused_image(ImageDrive drive, int32_t number, const char* path) {
    if (!path) return;
    refusals().post(RefusedImage{drive, number, path});
}

std::optional<RefusedImage> take_refused_image() { return refusals().take(); }

}  // namespace mac
