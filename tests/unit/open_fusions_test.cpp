#include "scan/open_fusions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "fusion_fixtures.h"
#include "scan/model_view.h"

namespace {

// A fusion over a coarse volume that holds the room: small and quick.
FusionHandle smallFusion() { return startFusion(roomVolume(0.08), nominalCamera(), kTestBudget); }

TEST(OpenFusions, HandlesNameTheirFusionUntilClosedAndTheSixteenthIsTheLast) {
    closeEveryFusion();
    double handles[kMostOpenFusions + 1][kFusionHandleValues];
    for (int k = 0; k < kMostOpenFusions; ++k) ASSERT_TRUE(keepFusion(smallFusion(), handles[k])) << k;
    EXPECT_FALSE(keepFusion(smallFusion(), handles[kMostOpenFusions]));
    for (int k = 0; k < kMostOpenFusions; ++k) EXPECT_NE(openFusion(handles[k]), nullptr) << k;

    // A slot closed and taken again: the old handle names nothing, nor does
    // any handle off the table.
    const double old[kFusionHandleValues] = {handles[3][0], handles[3][1]};
    ASSERT_TRUE(closeFusion(handles[3]));
    EXPECT_FALSE(closeFusion(old));
    ASSERT_TRUE(keepFusion(smallFusion(), handles[3]));
    EXPECT_EQ(handles[3][0], old[0]);
    EXPECT_EQ(openFusion(old), nullptr);
    const double off[][kFusionHandleValues] = {{0, old[1]}, {17, old[1]}, {1.5, old[1]}, {NAN, old[1]}, {1, NAN}};
    for (const auto& h : off) EXPECT_EQ(openFusion(h), nullptr) << h[0] << " " << h[1];

    // The count of pairs handed back is each fusion's own.
    countHandedBack(handles[0]);
    countHandedBack(handles[0]);
    countHandedBack(old);
    EXPECT_EQ(pairsHandedBack(handles[0]), 2);
    EXPECT_EQ(pairsHandedBack(handles[3]), 0);

    EXPECT_EQ(closeEveryFusion(), kMostOpenFusions);
    for (int k = 0; k < kMostOpenFusions; ++k) EXPECT_EQ(openFusion(handles[k]), nullptr) << k;
    EXPECT_EQ(closeEveryFusion(), 0);
    EXPECT_FALSE(fusionsClosing());
}

// Another thread calls exit() (as Xlib's I/O-error handler does when the X
// server dies) while this one is inside a call of the core, sending and
// awaiting pairs on the fusion it found: the static destructors exit()
// runs must not free the fusion under it, and once the exit has begun the
// fusion is no longer found.
void sendAndAwaitUntilTheProcessEnds() {
    closeEveryFusion();
    double handle[kFusionHandleValues];
    if (!keepFusion(smallFusion(), handle)) abort();
    Fusion& fusion = *openFusion(handle);
    const Frame f = roomFrame(0, 0);
    static uint8_t grey[kViewRows * kViewColumns], colour[kColourPlanes * kViewRows * kViewColumns];
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        exit(0);
    }).detach();
    for (;;) {
        if (openFusion(handle) == nullptr && !fusionsClosing()) abort();
        if (pairsSent(fusion) < kPairsAhead) {
            if (!sendFrame(fusion, f.depth.data(), f.colour.data(), nullptr, true)) abort();
        } else {
            FrameOutcome outcome;
            if (!awaitFrame(fusion, outcome, grey, colour)) abort();
        }
    }
}

TEST(OpenFusionsDeathTest, ExitOnAnotherThreadWhileAFusionIsInUseEndsTheProcessCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sendAndAwaitUntilTheProcessEnds(), testing::ExitedWithCode(0), "");
}

}  // namespace
