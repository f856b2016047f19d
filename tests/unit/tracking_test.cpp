// Tracking where people scan, against the truth of the project's own
// sequences: a slide along a flat textured wall (geometry alone leaves it
// free), also with a shadow going along with the camera (brightness that
// disagrees with the model must not drag the slide), and before a still
// camera a ball rolling across the floor (it must not drag the camera, nor
// stay in the model where it was) or coming at the camera until it fills
// more than a third of the view; the room seen by a camera turned fast in
// the hand, its rows read one after another.

#include <gtest/gtest.h>
#include <math.h>

#include "scene_fixtures.h"

namespace {

// Fuses frames 0..frames-1 of a sequence seen by a still camera (at the
// identity) into `fusion`, each tracked; the farthest the camera was found
// from where it stands.
double stillCameraDrift(Fusion& fusion, Frame (*frameOf)(int), int frames) {
    double drift = 0;
    for (int k = 0; k < frames; ++k) {
        const Frame f = frameOf(k);
        FrameOutcome outcome;
        EXPECT_TRUE(fuseFrame(fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
        EXPECT_TRUE(outcome.fused) << "frame " << k;
        drift = std::max(drift, norm(poseOrigin(outcome.colourPose)));
    }
    return drift;
}

}  // namespace

TEST(Tracking, ASlideAlongAFlatTexturedWallIsFollowed) {
    // The shadow's edges pull toward standing still: with the brightness
    // differences beyond kColourScale weighed less (Huber) the slide is
    // dragged 10.6 mm (root mean square), with them all in full 21 mm.
    const struct {
        const char* name;
        Frame (*frameOf)(int);
        double bound;  // metres, root mean square
    } cases[] = {{"bare", wallSlideFrame, 0.01}, {"with a shadow going along", shadowedWallSlideFrame, 0.015}};
    for (const auto& c : cases) {
        FusionHandle fusion = startFusion(openVolumeSpec(0.01), nominalCamera(), kTestBudget);
        double squares = 0;
        for (int k = 0; k < kWallSlideFrames; ++k) {
            const Frame f = c.frameOf(k);
            FrameOutcome outcome;
            ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
            ASSERT_TRUE(outcome.fused) << c.name << ", frame " << k;
            const Vec3 off = poseOrigin(outcome.colourPose) - poseOrigin(wallSlidePose(k));
            squares += dot(off, off);
        }
        EXPECT_LT(sqrt(squares / kWallSlideFrames), c.bound) << c.name;
    }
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
    // 0.93 mm at 1 to 4 threads.
    EXPECT_LT(stillCameraDrift(*fusion, rollingBallFrame, frames), 0.002);
    EXPECT_LT(highestOverLeftFloor(meshOf(*fusion).vertices, frames - 1), 0.02);
}

TEST(Tracking, AThingComingAtTheCameraUntilItFillsAThirdOfTheViewDoesNotDragIt) {
    // The readings on the ball disagree with the model by about the step it
    // came closer: weighed less the further they are (Cauchy) they drag the
    // camera 4.3 mm, in full 58 mm.
    FusionHandle fusion = startFusion(openVolumeSpec(0.01), nominalCamera(), kTestBudget);
    EXPECT_LT(stillCameraDrift(*fusion, nearingBallFrame, kBallNearingFrames), 0.01);
}


// The room seen by a camera turned fast in the hand (2 to 5 degrees a
// frame), each image row taken at its own time over 30 ms as a real
// sensor's are, and the colour blurred: told how long its rows take, the
// fusion follows it within a centimetre, none lost (measured: 7.6 mm root
// mean square from the truth over these 45 pairs; read as if taken at
// once, 73 mm).
TEST(Tracking, AFastHandheldTurnReadRowByRowIsFollowed) {
    constexpr int kPairs = 45;
    FusionHandle fusion = startFusion(openVolumeSpec(0.01), nominalCamera(), kTestBudget);
    setRowsRead(*fusion, kHandheldTiming.readoutSeconds);
    double squares = 0;
    for (int k = 0; k < kPairs; ++k) {
        const double seconds = k / kFramesPerSecond;
        Frame f;
        renderRoomMoving(roomHandheldPose, seconds, kHandheldTiming, nominalCamera(), k, f.depth.data(), f.colour.data());
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
        ASSERT_TRUE(outcome.fused) << "pair " << k;
        const Vec3 off = poseOrigin(outcome.colourPose) - poseOrigin(roomHandheldPose(seconds));
        squares += dot(off, off);
    }
    EXPECT_LT(sqrt(squares / kPairs), 0.012);
}

namespace {

// A wall of a texture repeating every kRepeat metres across (stripes of 20
// and 30 cm, bands of 25 cm down), with a quarter as much of a pattern that
// does not repeat over it (waves of 37 and 53 cm): placed a repeat away
// from where it is, a frame's brightness still agrees with the model's
// within the gate, only less well than where it truly is.
constexpr double kRepeat = 0.6;
constexpr double kWallAhead = 1.5;  // metres from the depth camera

double gCameraAcross = 0;  // the colour camera's place along the wall, for repeatingWallColour

void repeatingWallColour(const double* point, double* rgb) {
    const double x = point[0] + gCameraAcross, y = point[1];
    const double repeating = 0.5 * sin(2 * kPi * x / 0.2) + 0.5 * sin(2 * kPi * x / 0.3 + 1) + 0.6 * sin(2 * kPi * y / 0.25);
    const double once = 0.25 * (sin(2 * kPi * x / 0.37 + 0.5) + cos(2 * kPi * (x + 0.4 * y) / 0.53));
    const double light = 0.5 + 0.18 * (repeating + once);
    for (int k = 0; k < kColourPlanes; ++k) rgb[k] = 255 * light;
}

// The pair the sensor gives with its colour camera `across` metres along
// the wall (not turned); no colour where `colour` is false.
Frame repeatingWallFrame(double across, bool colour) {
    gCameraAcross = across;
    Frame f = planeFrame({0, 0, 1}, kWallAhead, repeatingWallColour);
    if (!colour) std::fill(f.colour.begin(), f.colour.end(), 0.0);
    return f;
}

RigidPose acrossPose(double across) {
    RigidPose pose = kIdentityPose;
    pose.translation[0] = across;
    return pose;
}

}  // namespace

// Lost on a wall whose texture repeats, the pair is tried from the kept
// views most like it: first the one a repeat away (kept without colour, so
// alike in depth alone), whose place passes the gates too, then the one
// where it truly is, which agrees better.  The better is taken, confirmed by
// the next pair and fused where it is; taking the first that passes fuses
// the pair a repeat (60 cm) from the truth.
TEST(Relocalisation, TakesTheCandidateThatAgreesBestNotTheFirstThatPasses) {
    FusionHandle fusion = startFusion(openVolumeSpec(0.01), nominalCamera(), kTestBudget);
    FrameOutcome outcome;
    // Kept views at 0 (colour not come), a repeat along and half one; the
    // model coloured at 0 by a pair beside the first, not kept (too near).
    const struct {
        double across;
        bool colour;
    } given[] = {{0, false}, {0.002, true}, {kRepeat, true}, {kRepeat / 2, true}};
    for (const auto& g : given) {
        const Frame f = repeatingWallFrame(g.across, g.colour);
        const RigidPose pose = acrossPose(g.across);
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), &pose, outcome));
        ASSERT_TRUE(outcome.fused);
    }
    // A repeat and a centimetre along, from half a repeat: too far to follow.
    Frame f = repeatingWallFrame(kRepeat + 0.01, true);
    ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
    EXPECT_FALSE(outcome.fused) << "fused " << outcome.colourPose.translation[0];
    f = repeatingWallFrame(kRepeat + 0.015, true);
    ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
    ASSERT_TRUE(outcome.fused);
    EXPECT_LT(norm(poseOrigin(outcome.colourPose) - poseOrigin(acrossPose(kRepeat + 0.015))), 0.02)
        << "fused at " << outcome.colourPose.translation[0];
}
