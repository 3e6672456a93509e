#pragma once

#include <span>

#include "platform/Image.h"

namespace tarvex {

// The integer nearest to the value, ties going to the even one, as the
// capture's sizes are defined in single precision.
int NearestEven(float value);

// Where a still image comes from in a camera frame and what size it ends up.
struct CapturePlan {
    int frameWidth = 0;
    int frameHeight = 0;
    // The zoomed part of the frame, in frame pixels (row 0 at the bottom).
    int cropX = 0;
    int cropY = 0;
    int cropWidth = 0;
    int cropHeight = 0;
    int angle = 0;  // 90, 180 or 270; anything else leaves the crop as it is
    // The crop turned upright, then the size it is reduced to.
    int uprightWidth = 0;
    int uprightHeight = 0;
    int width = 0;
    int height = 0;
};

// The crop is the frame's centre divided by the zoom, at least 16 pixels a
// side and never more than the frame; the result's longer side is at most maxSide.
CapturePlan PlanCapture(int frameWidth, int frameHeight, float zoom, int angle, int maxSide);

// The size a width x height image is reduced to so its longer side is at most
// maxSide; the same size when it already is.
void ShrunkSize(int width, int height, int maxSide, int& outWidth, int& outHeight);

// Crops, turns and reduces in one pass over the frame: each pixel of out
// (plan.width x plan.height) is one bilinear sample of the upright crop,
// clamped at the crop's edges, with the crop and the turn folded into the
// source index. No intermediate image is made. frame holds
// plan.frameWidth x plan.frameHeight pixels.
void RenderCapture(std::span<const Rgba8> frame, const CapturePlan& plan, Image& out);

}  // namespace tarvex
