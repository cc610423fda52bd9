#include "host/control_api/media_notices.hpp"

#include "host/control_api/handoff_queue.hpp"

namespace mac {
namespace {

// A handful at most: one per eject that failed, one per drive at the last exit.
HandoffQueue<MediaNotice, 16>& notices() {
    static HandoffQueue<MediaNotice, 16> queue;
    return queue;
}

}  // namespace

void post_media_notice(MediaNotice notice) { notices().post(std::move(notice)); }

std::optional<MediaNotice> take_media_notice() { return notices().take(); }

}  // namespace mac
