#pragma once
// Touch points as the X68000 mouse: one finger moves the mouse, a short light touch clicks (one finger the left
// button, more fingers the right one) for 40 ms, and a touch that follows a tap within 0.3 s holds the left
// button until its last finger lifts, for dragging. Times are steady-clock seconds, coordinates the front end's
// pixels.

#include <array>
#include <cstdint>

namespace mac::input {

class TouchTracker {
public:
    using MouseSink = void (*)(int32_t dx, int32_t dy, int32_t left, int32_t right);

    static constexpr int32_t kMaxPoints = 5;

    explicit TouchTracker(MouseSink sink) : sink_(sink) {}

    void down(int32_t id, float x, float y, double time);
    void move(int32_t id, float x, float y, double time);
    void up(int32_t id, double time);
    void cancel();
    // Every frame: releases a tap's click once its time is up.
    void tick(double time) { releaseDueClick(time); }

private:
    struct Point {
        int32_t id;
        float x;
        float y;
    };

    void releaseDueClick(double time);
    int32_t indexOf(int32_t id) const;
    void endGesture(double time);

    MouseSink sink_;
    std::array<Point, kMaxPoints> points_{};
    int32_t count_ = 0;
    int32_t primary_ = 0;
    int32_t max_ = 0;
    double start_ = 0;
    float travel_ = 0;
    float remainderX_ = 0;
    float remainderY_ = 0;
    uint8_t left_ = 0;
    uint8_t right_ = 0;
    uint8_t drag_ = 0;
    uint8_t releasePending_ = 0;
    double releaseTime_ = 0;
    double lastTap_ = -1e9;
};

}  // namespace mac::input
