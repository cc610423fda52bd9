#include "host/control_api/media_notices.hpp"

#include <deque>
#include <mutex>

namespace mac {
namespace {

// A handful at most: one per eject that failed, one per drive at the last exit.
constexpr std::size_t kMostNotices = 16;

std::mutex lock;
std::deque<MediaNotice> notices;

}  // namespace

void post_media_notice(MediaNotice notice) {
    std::lock_guard<std::mutex> hold(lock);
    if (notices.size() >= kMostNotices) notices.pop_front();
    notices.push_back(std::move(notice));
}

std::optional<MediaNotice> take_media_notice() {
    std::lock_guard<std::mutex> hold(lock);
    if (notices.empty()) return std::nullopt;
    MediaNotice notice = std::move(notices.front());
    notices.pop_front();
    return notice;
}

}  // namespace mac
