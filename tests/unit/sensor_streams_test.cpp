// The sensor's call sequence beyond single calls: repeated initialisation and
// which handles the captures then use.

#include <gtest/gtest.h>

#include "recording_sdk.h"
#include "sensor_streams.h"

namespace {

TEST(SensorStreams, SecondInitialisationRepeatsAllCallsAndItsHandlesAreUsed) {
    sdkReset();
    initialiseSensor();
    void* firstDepth = sdkLastOpened(NUI_IMAGE_TYPE_DEPTH);
    initialiseSensor();
    void* depth = sdkLastOpened(NUI_IMAGE_TYPE_DEPTH);
    void* colour = sdkLastOpened(NUI_IMAGE_TYPE_COLOUR);
    ASSERT_EQ(sdkCallCount(), 6);
    const int kinds[6] = {kCallInitialize, kCallOpen, kCallOpen, kCallInitialize, kCallOpen, kCallOpen};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sdkCall(i).kind, kinds[i]) << "call " << i;
    EXPECT_NE(depth, firstDepth);

    // Restarts the log, so the depth capture is calls 0 and 1 and the colour capture calls 2 and
    // 3.
    sdkReset();
    std::vector<double> depthOut(480 * 640), colourOut(480 * 640 * 3);
    captureDepthFrame(depthOut.data());
    captureColourFrame(colourOut.data());
    ASSERT_EQ(sdkCallCount(), 4);
    EXPECT_EQ(sdkCall(0).arguments[0], reinterpret_cast<intptr_t>(depth));
    EXPECT_EQ(sdkCall(2).arguments[0], reinterpret_cast<intptr_t>(colour));
    EXPECT_EQ(sdkFramesHeld(), 0);
}

TEST(SensorStreams, FailedGetIsNotReleasedAndWritesNothing) {
    initialiseSensor();
    sdkReset();
    sdkScript(kAnswerTimeout);
    // Filled with -1 so that a write of zeros would show too.
    std::vector<double> out(480 * 640, -1.0);
    captureDepthFrame(out.data());
    ASSERT_EQ(sdkCallCount(), 1);
    EXPECT_EQ(sdkCall(0).kind, kCallGet);
    for (double v : out) ASSERT_EQ(v, -1.0);
}

}  // namespace
