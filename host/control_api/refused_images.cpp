#include "host/control_api/refused_images.hpp"

#include <deque>
#include <mutex>

namespace mac {
namespace {

// A user cannot queue many images between two UI frames; more than this are old news and dropped.
constexpr std::size_t kMaxWaiting = 16;

struct Refusals {
    std::mutex lock;
    std::deque<RefusedImage> waiting;
};

Refusals& refusals() {
    static Refusals r;
    return r;
}

}  // namespace

void record_refused_image(ImageDrive drive, int32_t number, const char* path) {
    if (!path) return;
    Refusals& r = refusals();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.waiting.size() >= kMaxWaiting) r.waiting.pop_front();
    r.waiting.push_back(RefusedImage{drive, number, path});
}

std::optional<RefusedImage> take_refused_image() {
    Refusals& r = refusals();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.waiting.empty()) return std::nullopt;
    RefusedImage image = std::move(r.waiting.front());
    r.waiting.pop_front();
    return image;
}

}  // namespace mac
