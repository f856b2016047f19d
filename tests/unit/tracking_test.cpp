// Tracking where people scan, against the truth of the project's own
// sequences: a slide along a flat textured wall (geometry alone leaves it
// free), and a ball rolling before a still camera (it must not drag the
// camera, nor stay in the model where it was).

#include <gtest/gtest.h>
#include <math.h>

#include "scene_fixtures.h"

TEST(Tracking, ASlideAlongAFlatTexturedWallIsFollowed) {
    FusionHandle fusion = startFusion(openVolumeSpec(0.01), nominalCamera(), kTestBudget);
    double squares = 0;
    for (int k = 0; k < kWallSlideFrames; ++k) {
        const Frame f = wallSlideFrame(k);
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
        ASSERT_TRUE(outcome.fused) << "frame " << k;
        const Vec3 off = poseOrigin(outcome.colourPose) - poseOrigin(wallSlidePose(k));
        squares += dot(off, off);
    }
    EXPECT_LT(sqrt(squares / kWallSlideFrames), 0.01);
}

// A pair further along the wall than the last fused, by more than a hand
// moves a sensor in a frame: its geometry (the same plane) agrees with the
// model wherever it is put, so only its brightness can tell; it is lost, or
// fused where it truly is, never fused wrongly.
TEST(Tracking, APairThatJumpsAlongTheWallIsLostOrFusedWhereItIs) {
    constexpr int kBefore = 10;  // pairs of the slide fused first
    for (const double jump : {0.14, 0.20, 0.30, 0.60}) {
        FusionHandle fusion = startFusion(openVolumeSpec(0.01), nominalCamera(), kTestBudget);
        FrameOutcome outcome;
        for (int k = 0; k < kBefore; ++k) {
            const Frame f = wallSlideFrame(k);
            ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
            ASSERT_TRUE(outcome.fused) << "frame " << k;
        }
        const double seconds = (kBefore - 1) / kFramesPerSecond + jump / kWallSlideSpeed;
        Frame f;
        renderWall(wallCameraPose(seconds), nominalCamera(), kBefore, f.depth.data(), f.colour.data());
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
        if (outcome.fused) {
            EXPECT_LT(norm(poseOrigin(outcome.colourPose) - poseOrigin(wallCameraPose(seconds))), 0.02)
                << "a jump of " << jump << " m";
        }
    }
}

TEST(Tracking, AStillCameraStaysStillAndWhatMovedLeavesNoGhost) {
    FusionHandle fusion = startFusion(openVolumeSpec(0.01), nominalCamera(), kTestBudget);
    const int frames = kBallRollFrames + 15;
    double drift = 0;
    for (int k = 0; k < frames; ++k) {
        const Frame f = rollingBallFrame(k);
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
        ASSERT_TRUE(outcome.fused) << "frame " << k;
        drift = std::max(drift, norm(poseOrigin(outcome.colourPose)));
    }
    EXPECT_LT(drift, 0.005);
    EXPECT_LT(highestOverLeftFloor(meshOf(*fusion).vertices, frames - 1), 0.02);
}
