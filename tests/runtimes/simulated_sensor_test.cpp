// The simulated sensor behaves like a camera behind the runtime interface:
// it refuses what it does not support, paces frames, enforces the frame
// limit and renders the same frame n every time.

#include <gtest/gtest.h>

#include <vector>

#include "nui_api.h"
#include "room_scene.h"

namespace {

constexpr uint32_t kUses = NUI_INITIALIZE_USES_COLOUR | NUI_INITIALIZE_USES_DEPTH;
constexpr int kPixels = NUI_640X480_PIXELS;

NuiStreamHandle open(int32_t type, int32_t resolution = NUI_RESOLUTION_640X480,
                     uint32_t limit = 2, void* event = nullptr) {
    NuiStreamHandle h = nullptr;
    return NuiImageStreamOpen(type, resolution, 0, limit, event, &h) >= 0 ? h : nullptr;
}

TEST(SimulatedSensor, RefusesWhatItDoesNotSupport) {
    EXPECT_LT(NuiInitialize(0x01), 0) << "a use it does not have";
    EXPECT_LT(NuiInitialize(0), 0);
    ASSERT_GE(NuiInitialize(NUI_INITIALIZE_USES_DEPTH), 0);
    EXPECT_EQ(open(NUI_IMAGE_TYPE_COLOUR), nullptr) << "colour not initialised";
    ASSERT_GE(NuiInitialize(kUses), 0);
    int event = 0;
    EXPECT_EQ(open(2), nullptr) << "unknown image type";
    EXPECT_EQ(open(NUI_IMAGE_TYPE_DEPTH, 1), nullptr) << "unsupported resolution";
    EXPECT_EQ(open(NUI_IMAGE_TYPE_DEPTH, NUI_RESOLUTION_640X480, 0), nullptr) << "frame limit 0";
    EXPECT_EQ(open(NUI_IMAGE_TYPE_DEPTH, NUI_RESOLUTION_640X480, 2, &event), nullptr) << "event";
    const NuiImageFrame* frame = nullptr;
    EXPECT_LT(NuiImageStreamGetNextFrame(nullptr, 66, &frame), 0);
    EXPECT_LT(NuiImageStreamGetNextFrame(&event, 66, &frame), 0);
    EXPECT_EQ(frame, nullptr);
    EXPECT_LT(NuiImageStreamReleaseFrame(nullptr, nullptr), 0);
}

TEST(SimulatedSensor, DeliversWholeFramesUpToTheFrameLimitAndTimesOut) {
    ASSERT_GE(NuiInitialize(kUses), 0);
    NuiStreamHandle depth = open(NUI_IMAGE_TYPE_DEPTH);
    ASSERT_NE(depth, nullptr);
    const NuiImageFrame *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_GE(NuiImageStreamGetNextFrame(depth, 200, &first), 0);
    ASSERT_GE(NuiImageStreamGetNextFrame(depth, 200, &second), 0);
    EXPECT_GT(second->frameNumber, first->frameNumber);
    const NuiFrameTexture* t = first->texture;
    EXPECT_EQ(t->width, NUI_640X480_WIDTH);
    EXPECT_EQ(t->height, NUI_640X480_HEIGHT);
    EXPECT_EQ(t->bytesPerPixel, NUI_DEPTH_BYTES_PER_PIXEL);
    EXPECT_EQ(NuiImageStreamGetNextFrame(depth, 200, &third), NUI_E_FRAME_LIMIT);
    EXPECT_GE(NuiImageStreamReleaseFrame(depth, first), 0);
    EXPECT_LT(NuiImageStreamReleaseFrame(depth, first), 0) << "released twice";
    // Right after a frame the next one is a frame time away: a zero wait fails.
    EXPECT_GE(NuiImageStreamReleaseFrame(depth, second), 0);
    ASSERT_GE(NuiImageStreamGetNextFrame(depth, 200, &first), 0);
    EXPECT_GE(NuiImageStreamReleaseFrame(depth, first), 0);
    EXPECT_EQ(NuiImageStreamGetNextFrame(depth, 0, &third), NUI_E_FRAME_TIMEOUT);
}

TEST(SimulatedSensor, FrameNIsTheSameEveryTimeAndTheBallMoves) {
    std::vector<uint16_t> a(kPixels), b(kPixels), c(kPixels);
    renderRoomDepth(7, a.data());
    renderRoomDepth(7, b.data());
    renderRoomDepth(8, c.data());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    int noReading = 0;
    for (uint16_t v : a) {
        ASSERT_LE(v, NUI_DEPTH_MAX_MILLIMETRES);
        noReading += v == 0;
    }
    EXPECT_GT(noReading, 0) << "the ball casts no shadow";
    std::vector<uint8_t> colour(kPixels * NUI_COLOUR_BYTES_PER_PIXEL, 0xAB);
    renderRoomColour(7, colour.data());
    for (int p = 0; p < kPixels; ++p) ASSERT_EQ(colour[4 * p + 3], 0);
}

// The renderers trace only around the ball and keep the still room: every
// pixel must still be what tracing the whole frame gives, whatever the frame
// (the ball at either end of its swing, at the image's edges, and between).
TEST(SimulatedSensor, RenderingAroundTheBallGivesTheWholeTracedFrame) {
    std::vector<uint16_t> depth(kPixels), tracedDepth(kPixels);
    std::vector<uint8_t> colour(kPixels * NUI_COLOUR_BYTES_PER_PIXEL), tracedColour(colour.size());
    for (uint32_t n : {0u, 7u, 29u, 30u, 31u, 59u, 90u, 91u, 119u, 120u, 1000003u}) {
        renderRoomDepth(n, depth.data());
        traceRoomDepth(n, tracedDepth.data());
        EXPECT_EQ(depth, tracedDepth) << "depth frame " << n;
        renderRoomColour(n, colour.data());
        traceRoomColour(n, tracedColour.data());
        EXPECT_EQ(colour, tracedColour) << "colour frame " << n;
    }
}

}  // namespace
