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
