// The synthetic scenes keep their promises, on which the tracking tests
// rest: the wall's readings are its plane with the sensor's noise, its
// colour is smooth yet everywhere textured and moves with the slide; the
// room's true depth lies on its true surfaces and its readings scatter about
// it as modelled; the ball rolled away shows the floor where it stood, and
// the ghost measure tells a model that kept it from one that did not.

#include <gtest/gtest.h>
#include <math.h>

#include "scene_fixtures.h"

namespace {

// A reading allowed this many standard deviations from the truth (the
// frames' noise is fixed, so a pass is for good), plus the rounding.
constexpr double kNoiseBound = 6;
// The longest of the depth camera's rays (its corner's) for each metre along
// its axis, along which a reading's noise moves its point.
constexpr double kCornerRay = 1.22;

double sigmaAt(double metres) { return kRoomNoiseAtOneMetre * metres * metres; }

// How far a reading (millimetres) may be from the truth.
double allowedMillimetres(double millimetres) { return kNoiseBound * 1000 * sigmaAt(millimetres / 1000) + 0.5; }

// Depth pixel `pixel`'s reading (millimetres) as a point in the first
// colour camera's coordinates, the colour camera at `pose`.
Vec3 readingPoint(const RigidPose& pose, int pixel, double millimetres) {
    const CameraModel camera = nominalCamera();
    const double z = millimetres / 1000, u = pixel % kFrameColumns, v = pixel / kFrameColumns;
    const Vec3 p = {z * (u - camera.depth[2]) / camera.depth[0], z * (v - camera.depth[3]) / camera.depth[1], z};
    return transformPoint(composePoses(pose, depthToColourPose(camera)), p);
}

// The largest difference of a colour channel between neighbouring pixels,
// and each channel's standard deviation over the image, the least of them.
void colourSpread(const std::vector<double>& colour, double& step, double& spread) {
    step = 0;
    spread = INFINITY;
    for (int k = 0; k < kColourPlanes; ++k) {
        double sum = 0, squares = 0;
        for (int p = 0; p < kFramePixels; ++p) {
            const double c = colour[kColourPlanes * p + k];
            sum += c, squares += c * c;
            if (p % kFrameColumns + 1 < kFrameColumns) {
                step = std::max(step, fabs(colour[kColourPlanes * (p + 1) + k] - c));
            }
            if (p + kFrameColumns < kFramePixels) {
                step = std::max(step, fabs(colour[kColourPlanes * (p + kFrameColumns) + k] - c));
            }
        }
        const double mean = sum / kFramePixels;
        spread = std::min(spread, sqrt(squares / kFramePixels - mean * mean));
    }
}

}  // namespace

TEST(SyntheticWall, ReadingsAreThePlaneWithTheSensorsNoiseAllAlongTheSlide) {
    const double sigma = 1000 * sigmaAt(kWallDistance);  // millimetres
    for (int k : {0, kWallSlideFrames - 1, static_cast<int>(kRoomPathSeconds * kFramesPerSecond)}) {
        const Frame f = wallSlideFrame(k);
        double worst = 0, squares = 0;
        int missing = 0;
        for (int p = 0; p < kFramePixels; ++p) {
            missing += f.depth[p] == 0;
            const double off = 1000 * (readingPoint(wallSlidePose(k), p, f.depth[p]).z - kWallDistance);
            worst = std::max(worst, fabs(off));
            squares += off * off;
        }
        EXPECT_EQ(missing, 0) << "frame " << k << ": the wall's edge or a hole in view";
        EXPECT_LE(worst, allowedMillimetres(1000 * kWallDistance)) << "frame " << k;
        // Noise of the model's size (the rounding's adds 1/12 mm^2), not
        // none and not more.
        EXPECT_NEAR(sqrt(squares / kFramePixels), sqrt(sigma * sigma + 1.0 / 12), 0.05 * sigma) << "frame " << k;
    }
}

TEST(SyntheticWall, ItsColourIsSmoothTexturedAndMovesWithTheSlide) {
    for (int k : {0, kWallSlideFrames - 1}) {
        const Frame f = wallSlideFrame(k);
        double step, spread;
        colourSpread(f.colour, step, spread);
        EXPECT_LE(step, 12) << "frame " << k << ": an edge (a chequer, a line) between two pixels";
        EXPECT_GE(spread, 25) << "frame " << k << ": too plain for colour to tell the slide";
        // The pixel nearest the colour camera's axis shows the wall 5 mm
        // further right each frame, as the truth says.
        const double slid = 0.005 * k;
        EXPECT_NEAR(norm(poseOrigin(wallSlidePose(k)) - Vec3{slid, 0, 0}), 0, 1e-12);
        const CameraModel camera = nominalCamera();
        const int u = 319, v = 239;
        const double x = slid + kWallDistance * (u - camera.colour[2]) / camera.colour[0];
        double rgb[3];
        wallColourAt(x, kWallDistance * (v - camera.colour[3]) / camera.colour[1], rgb);
        for (int c = 0; c < kColourPlanes; ++c) {
            EXPECT_NEAR(f.colour[kColourPlanes * (v * kFrameColumns + u) + c], rgb[c], 0.5) << "frame " << k;
        }
    }
}

TEST(SyntheticRoom, TheTrueDepthLiesOnTheSurfacesAndTheReadingsScatterAboutIt) {
    const double t = 3.3;
    std::vector<double> truth(kFramePixels);
    renderRoomTruth(roomCameraPose(t), nominalCamera(), truth.data());
    const Frame f = roomFrame(t, 7);
    // The two differ in what has a reading only where noise crosses the
    // range's end.
    const double nearTheEnd = kDepthMaxMillimetres - allowedMillimetres(kDepthMaxMillimetres);
    int readings = 0, unexplained = 0;
    double worstOff = 0, worstScatter = 0;
    for (int p = 0; p < kFramePixels; ++p) {
        if ((truth[p] == 0) != (f.depth[p] == 0)) unexplained += std::max(truth[p], f.depth[p]) < nearTheEnd;
        if (truth[p] == 0) continue;
        ++readings;
        const Vec3 q = readingPoint(roomCameraPose(t), p, truth[p]);
        const double point[3] = {q.x, q.y, q.z};
        worstOff = std::max(worstOff, roomSurfaceDistance(point));
        if (f.depth[p] == 0) continue;
        worstScatter = std::max(worstScatter, fabs(f.depth[p] - truth[p]) / allowedMillimetres(truth[p]));
    }
    EXPECT_GT(readings, kFramePixels / 2);
    EXPECT_EQ(unexplained, 0) << "pixels with a reading in one and not the other";
    EXPECT_LT(worstOff, 1e-6);
    EXPECT_LE(worstScatter, 1);
}

TEST(SyntheticRoom, TheRolledBallShowsTheFloorWhereItStoodAndItsGhostIsMeasured) {
    // Readings as points, the camera still at the identity.
    auto points = [](const Frame& f) {
        std::vector<double> out;
        for (int p = 0; p < kFramePixels; ++p) {
            if (f.depth[p] == 0) continue;
            const Vec3 q = readingPoint(kIdentityPose, p, f.depth[p]);
            out.insert(out.end(), {q.x, q.y, q.z});
        }
        return out;
    };
    const std::vector<double> before = points(rollingBallFrame(0)), after = points(rollingBallFrame(kBallRollFrames));
    // Every reading after the roll is on a true surface, the ball at its new
    // place: it rolled, it did not sink or fly.
    double worst = 0;
    for (size_t n = 0; n < after.size(); n += 3) {
        const double off = roomSurfaceDistanceWithBall(&after[n], rolledBallCentre(kBallRollFrames));
        worst = std::max(worst, off / (kCornerRay * allowedMillimetres(1000 * after[n + 2]) / 1000));
    }
    EXPECT_LE(worst, 1);
    // Where it stood is floor now (within the noise: the floor there is
    // less than 3.5 m away); the first frame's points, kept, are the ghost
    // of a ball 0.7 m high.
    EXPECT_LT(highestOverLeftFloor(after, kBallRollFrames), allowedMillimetres(3500) / 1000);
    EXPECT_GT(highestOverLeftFloor(before, kBallRollFrames), 0.6);
    EXPECT_EQ(highestOverLeftFloor(before, 0), 0) << "nothing is left before the ball moves";
}
