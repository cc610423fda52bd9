/*
 * Turns touch points into relative mouse motion and button states for the sink. A gesture runs
 * from the first finger down to the last finger up. down() and move() gather its start time,
 * travel and largest finger count, and endGesture() judges from them whether it was a tap. A tap
 * presses a button at once and leaves the release pending, so tick() or the next touch event must
 * come later to deliver it.
 */
#include "host/input/touch_tracker.hpp"

#include <algorithm>
#include <cmath>

namespace mac::input {

namespace {

constexpr double kDoubleTapWindow = 0.3;
constexpr double kTapLongest = 0.25;
constexpr float kTapTravel = 8.0f;
constexpr double kClickLength = 0.04;
constexpr float kMotionScale = 1.5f;
constexpr double kNoTap = -1e9;

}  // namespace

void TouchTracker::releaseDueClick(double time) {
    if (!releasePending_ || time < releaseTime_) return;
    releasePending_ = 0;
    left_ = 0;
    right_ = 0;
    sink_(0, 0, 0, 0);
}

int32_t TouchTracker::indexOf(int32_t id) const {
    for (int32_t i = 0; i < count_; ++i) {
        if (points_[static_cast<std::size_t>(i)].id == id) return i;
    }
    return -1;
}

void TouchTracker::down(int32_t id, float x, float y, double time) {
    releaseDueClick(time);
    if (count_ >= kMaxPoints || indexOf(id) >= 0) return;
    if (count_ == 0) {
        start_ = time;
        max_ = 0;
        primary_ = id;
        travel_ = 0;
        remainderX_ = 0;
        remainderY_ = 0;
        // lastTap_ is the time the tap lifted: after a lift at 10.0 s a touch at 10.2 s starts a
        // drag, one at 10.4 s does not.
        drag_ = time - lastTap_ <= kDoubleTapWindow ? 1 : 0;
        if (drag_) {
            // A tap's release may still be pending here; left in place it would let go of the
            // button in the middle of the drag.
            releasePending_ = 0;
            left_ = 1;
            right_ = 0;
            sink_(0, 0, 1, 0);
        }
    }
    points_[static_cast<std::size_t>(count_)] = {id, x, y};
    ++count_;
    max_ = std::max(max_, count_);
}

void TouchTracker::move(int32_t id, float x, float y, double time) {
    releaseDueClick(time);
    const int32_t index = indexOf(id);
    if (index < 0) return;
    Point& point = points_[static_cast<std::size_t>(index)];
    const float dx = x - point.x;
    const float dy = y - point.y;
    travel_ += std::fabs(dx) + std::fabs(dy);
    point.x = x;
    point.y = y;
    // max_ does not fall when a finger lifts, so a gesture that once had two fingers moves nothing
    // until all have lifted.
    if (id != primary_ || max_ > 1) return;
    // The sink takes whole steps, so the fraction is carried over: two moves of 1 pixel give 1.5,
    // sent as 1, then 1.5 + 0.5, sent as 2.
    const float rx = dx * kMotionScale + remainderX_;
    const float ry = dy * kMotionScale + remainderY_;
    const float ix = std::trunc(rx);
    const float iy = std::trunc(ry);
    remainderX_ = rx - ix;
    remainderY_ = ry - iy;
    if (ix != 0 || iy != 0) sink_(static_cast<int32_t>(ix), static_cast<int32_t>(iy), left_, right_);
}

void TouchTracker::up(int32_t id, double time) {
    releaseDueClick(time);
    const int32_t index = indexOf(id);
    if (index < 0) return;
    // The last point fills the gap; order is free to change because points are looked up by id.
    points_[static_cast<std::size_t>(index)] = points_[static_cast<std::size_t>(count_ - 1)];
    --count_;
    if (count_ == 0) endGesture(time);
}

void TouchTracker::endGesture(double time) {
    if (drag_) {
        drag_ = 0;
        left_ = 0;
        // The end of a drag does not count as a tap, so the next touch starts a plain gesture.
        lastTap_ = kNoTap;
        sink_(0, 0, 0, right_);
        return;
    }
    if (time - start_ >= kTapLongest || travel_ >= kTapTravel) return;
    if (max_ == 1) {
        left_ = 1;
        lastTap_ = time;
        sink_(0, 0, 1, right_);
    } else {
        right_ = 1;
        sink_(0, 0, left_, 1);
    }
    releasePending_ = 1;
    releaseTime_ = time + kClickLength;
}

void TouchTracker::cancel() {
    count_ = 0;
    lastTap_ = kNoTap;
    left_ = 0;
    right_ = 0;
    drag_ = 0;
    releasePending_ = 0;
    sink_(0, 0, 0, 0);
}

}  // namespace mac::input
