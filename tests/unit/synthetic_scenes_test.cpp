// The synthetic scenes keep their promises, on which the tracking tests
// rest: the wall's readings are its plane with the sensor's noise, its
// colour is smooth yet everywhere textured and moves with the slide; the
// room's true depth lies on its true surfaces and its readings scatter about
// it as modelled; the ball rolled away shows the floor where it stood, and
// the ghost measure tells a model that kept it from one that did not.  The
// hand-held path turns as a hand does, and its frames are what its truth
// says: each depth row on the surfaces at its own time, the colour blurred
// over its exposure along the motion and no further.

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

// A colour image of the hand-held path at `seconds`, taken as `timing`
// says.
std::vector<double> handheldColour(double seconds, const SensorTiming& timing) {
    Frame f;
    renderRoomMoving(roomHandheldPose, seconds, timing, nominalCamera(), 0, f.depth.data(), f.colour.data());
    return f.colour;
}

// When the rolling shutter takes row v of a frame at `seconds`: the top
// row first, the bottom one the readout later, the frame's time their
// middle's.
double rowTime(double seconds, int v) {
    return seconds + (v / (kFrameRows - 1.0) - 0.5) * kHandheldTiming.readoutSeconds;
}

// The hand-held path's time of fastest turning, on a 30 Hz grid.
double fastestHandheldTime() {
    double best = 0, fastest = 0;
    for (int k = 1; k < kRoomPathSeconds * kFramesPerSecond; ++k) {
        const double t = k / kFramesPerSecond;
        const double turn = turnBetween(roomHandheldPose(t - 0.001), roomHandheldPose(t + 0.001));
        if (turn > fastest) fastest = turn, best = t;
    }
    return best;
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

TEST(SyntheticRoom, TheHandheldPathTurnsAboutEveryAxisAsFastAsAHand) {
    const double degree = kPi / 180, frame = 1 / kFramesPerSecond;
    EXPECT_EQ(turnBetween(roomHandheldPose(0), kIdentityPose), 0);
    std::vector<double> steps;
    double fastest = 0, axisMost[3] = {0, 0, 0}, lastStep = 0, jerkiest = 0, lowest[3], highest[3];
    for (int a = 0; a < 3; ++a) lowest[a] = INFINITY, highest[a] = -INFINITY;
    for (int k = 0; k < kRoomPathSeconds * kFramesPerSecond; ++k) {
        const double t = k * frame;
        const RigidPose a = roomHandheldPose(t), b = roomHandheldPose(t + frame);
        const double step = turnBetween(a, b) / degree;
        if (t >= 0.5) steps.push_back(step);
        if (k > 0) jerkiest = std::max(jerkiest, fabs(step - lastStep));
        lastStep = step;
        fastest = std::max(fastest, turnBetween(a, roomHandheldPose(t + 1e-3)) / degree / 1e-3);
        // The turn in the camera's own axes: the small rotation a^-1 b.
        const RigidPose turn = composePoses(inversePose(a), b);
        const double* r = turn.rotation;
        const double about[3] = {r[7] - r[5], r[2] - r[6], r[3] - r[1]};  // twice the sines, near the angle
        for (int i = 0; i < 3; ++i) {
            axisMost[i] = std::max(axisMost[i], fabs(about[i]) / 2 / degree);
            lowest[i] = std::min(lowest[i], a.translation[i]);
            highest[i] = std::max(highest[i], a.translation[i]);
        }
    }
    std::sort(steps.begin(), steps.end());
    const size_t n = steps.size();
    // 2 to 5 degrees a frame (a tenth of the frames below 2, as the swings
    // turn back), up to about 150 degrees a second.
    EXPECT_GE(steps[n / 10], 1.9);
    EXPECT_LE(steps[n - 1], 5.2);
    EXPECT_GT(steps[n / 2], 3);
    EXPECT_GT(fastest, 140);
    EXPECT_LT(fastest, 160);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(axisMost[i], 2) << "axis " << i << ": the camera turns about each of its axes";
        EXPECT_GT(highest[i] - lowest[i], 0.05) << "axis " << i << ": and moves along each";
        EXPECT_LT(highest[i] - lowest[i], 0.12) << "axis " << i;
    }
    // Smooth: no frame turns much more or less than the one before.
    EXPECT_LT(jerkiest, 1.2);
}

TEST(SyntheticRoom, EachHandheldDepthRowLiesOnTheSurfacesAtItsOwnTime) {
    const double t = fastestHandheldTime();
    std::vector<double> truth(kFramePixels);
    renderRoomMovingTruth(roomHandheldPose, t, kHandheldTiming, nominalCamera(), truth.data());
    Frame f;
    renderRoomMoving(roomHandheldPose, t, kHandheldTiming, nominalCamera(), 5, f.depth.data(), f.colour.data());
    // At its row's pose a reading is on a surface; at the frame's one pose
    // (its middle row's), the first and last rows are well off it.
    int readings = 0;
    double worstOff = 0, worstScatter = 0, edgeRowsOff = 0;
    for (int p = 0; p < kFramePixels; ++p) {
        if (truth[p] == 0) continue;
        ++readings;
        const int v = p / kFrameColumns;
        const Vec3 q = readingPoint(roomHandheldPose(rowTime(t, v)), p, truth[p]);
        const double point[3] = {q.x, q.y, q.z};
        worstOff = std::max(worstOff, roomSurfaceDistance(point));
        if (v < 10 || v >= kFrameRows - 10) {
            const Vec3 still = readingPoint(roomHandheldPose(t), p, truth[p]);
            const double at[3] = {still.x, still.y, still.z};
            edgeRowsOff += roomSurfaceDistance(at);
        }
        if (f.depth[p] != 0) {
            worstScatter = std::max(worstScatter, fabs(f.depth[p] - truth[p]) / allowedMillimetres(truth[p]));
        }
    }
    EXPECT_GT(readings, kFramePixels / 2);
    EXPECT_LT(worstOff, 1e-6);
    EXPECT_LE(worstScatter, 1) << "the sensor's readings scatter about the rows' true distances";
    EXPECT_GT(edgeRowsOff / (20 * kFrameColumns), 0.01) << "15 ms of a fast turn moves the edge rows centimetres";
}

TEST(SyntheticRoom, HandheldColourIsBlurredAlongTheMotionOverItsExposureAndNoFurther) {
    const double t = fastestHandheldTime(), exposure = kHandheldTiming.exposureSeconds;
    const SensorTiming sharp = {kHandheldTiming.readoutSeconds, 0, 1};
    const std::vector<double> blurred = handheldColour(t, kHandheldTiming);
    EXPECT_EQ(blurred, handheldColour(t, kHandheldTiming)) << "the same frame every time";
    // Sharp frames at the exposure's start, quarters and end.
    std::vector<std::vector<double>> at;
    for (int j = 0; j <= 4; ++j) at.push_back(handheldColour(t + (j / 4.0 - 0.5) * exposure, sharp));
    // Where all five see one colour, the streak stayed on it.  Where they
    // see two far apart, switching once between quarters j and j + 1, the
    // mean holds the second colour for what is left of the exposure after
    // the switch: 1 - (j + 1) / 4 to 1 - j / 4 of it (and a sixteenth
    // either way, the blur's own steps).
    int steady = 0, steadyKept = 0, crossed = 0, crossedRight = 0;
    for (int p = 0; p < kFramePixels; ++p) {
        const double* s[5];
        for (int j = 0; j <= 4; ++j) s[j] = &at[j][kColourPlanes * p];
        const double* b = &blurred[kColourPlanes * p];
        int c = 0;
        double spread = 0;
        for (int k = 0; k < kColourPlanes; ++k) {
            if (fabs(s[4][k] - s[0][k]) > fabs(s[4][c] - s[0][c])) c = k;
            for (int j = 0; j <= 4; ++j) spread = std::max(spread, fabs(s[j][k] - s[2][k]));
        }
        if (spread <= 2) {
            ++steady;
            steadyKept += fabs(b[0] - s[2][0]) <= 3 && fabs(b[1] - s[2][1]) <= 3 && fabs(b[2] - s[2][2]) <= 3;
            continue;
        }
        const double from = s[0][c], to = s[4][c], step = to - from;
        if (fabs(step) < 40) continue;
        int last = -1, switches = 0;
        bool two = true;
        for (int j = 0; j <= 4; ++j) {
            const bool near = fabs(s[j][c] - to) <= 3;
            two = two && (near || fabs(s[j][c] - from) <= 3);
            if (j > 0 && near != (fabs(s[j - 1][c] - to) <= 3)) ++switches, last = j - 1;
        }
        if (!two || switches != 1) continue;
        ++crossed;
        const double held = (b[c] - from) / step, slack = 1.0 / 16 + 3 / fabs(step);
        crossedRight += held >= 1 - (last + 1) / 4.0 - slack && held <= 1 - last / 4.0 + slack;
    }
    // The motion over the exposure at the image's middle, in pixels: the
    // streak's length.
    const CameraModel camera = nominalCamera();
    const Vec3 ahead = transformPoint(roomHandheldPose(t), {0, 0, 2});
    auto project = [&](double seconds) {
        const Vec3 q = transformPoint(inversePose(roomHandheldPose(seconds)), ahead);
        return Vec3{camera.colour[0] * q.x / q.z, camera.colour[1] * q.y / q.z, 0};
    };
    EXPECT_GT(norm(project(t + exposure / 2) - project(t - exposure / 2)), 8) << "a fast frame, its blur pixels wide";
    EXPECT_GT(crossed, kFramePixels / 20) << "edges swept over many pixels";
    // (A square seen at a grazing angle, narrower than a quarter of the
    // streak, can pass between two of the five: under 1 % of the pixels.
    // An exposure twice as long blurs a third of them.)
    EXPECT_GE(steadyKept, 0.98 * steady) << steady - steadyKept << " of " << steady
                                          << " pixels blurred beyond the exposure";
    // (Half the exposure leaves 15 % wrong, none half of them.)
    EXPECT_GE(crossedRight, 0.99 * crossed) << crossed - crossedRight << " of " << crossed
                                             << " pixels an edge crossed not blurred for its time on each side";
}

TEST(SyntheticRoom, HandheldColourRowsAreEachTakenAtTheirOwnTime) {
    // Row v of the rolling shutter's frame is row v of a frame taken all at
    // once at that row's time.
    const double t = fastestHandheldTime();
    const SensorTiming rolling = {kHandheldTiming.readoutSeconds, 0, 1}, global = {0, 0, 1};
    const std::vector<double> frame = handheldColour(t, rolling);
    for (int v : {0, kFrameRows / 2, kFrameRows - 1}) {
        const std::vector<double> atOnce = handheldColour(rowTime(t, v), global);
        const size_t from = static_cast<size_t>(kColourPlanes) * kFrameColumns * v,
                     to = from + static_cast<size_t>(kColourPlanes) * kFrameColumns;
        EXPECT_TRUE(std::equal(frame.begin() + from, frame.begin() + to, atOnce.begin() + from)) << "row " << v;
        if (v != kFrameRows / 2) {
            const std::vector<double> middle = handheldColour(t, global);
            EXPECT_FALSE(std::equal(frame.begin() + from, frame.begin() + to, middle.begin() + from)) << "row " << v;
        }
    }
}
