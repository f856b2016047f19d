// Sequences for the tracking tests, each frame with its true pose, rendered
// a frame at a time (a frame pair is 10 MB of doubles): the room at a list
// of times along its path (returns to the start and to mid-path), the slide
// along the textured wall (bare, or with a shadow going along with the
// camera), and before a still camera the room's ball rolling across the
// floor, with the measure of a ghost it leaves, or coming at the camera.
#ifndef KORVANEL_TESTS_SCENE_FIXTURES_H
#define KORVANEL_TESTS_SCENE_FIXTURES_H

#include <math.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "fusion_fixtures.h"
#include "scenes/synthetic_room.h"
#include "scenes/synthetic_wall.h"

constexpr double kFramesPerSecond = 30;

// Frames first..last of the room's path (1-based, as one counts them), of
// each run in turn: {{1, 90}, {1, 30}} is 90 frames and then a return to
// the start, {{1, 90}, {41, 70}} a return to mid-path.
struct FrameRun {
    int first, last;
};
inline std::vector<double> roomPathTimes(std::initializer_list<FrameRun> runs) {
    std::vector<double> times;
    for (const FrameRun& run : runs) {
        for (int n = run.first; n <= run.last; ++n) times.push_back((n - 1) / kFramesPerSecond);
    }
    return times;
}

// Frame k (0-based) of a room sequence, its noise its own (a return is not
// a copy of the frame it returns to), and its truth.
inline Frame roomSequenceFrame(const std::vector<double>& times, size_t k) {
    return roomFrame(times[k], static_cast<uint32_t>(k));
}
inline RigidPose roomSequencePose(const std::vector<double>& times, size_t k) { return roomCameraPose(times[k]); }

// The slide along the wall: 60 frames, 5 mm a frame; frame k (0-based) and
// its truth.
constexpr int kWallSlideFrames = 60;
inline RigidPose wallSlidePose(int k) { return wallCameraPose(k / kFramesPerSecond); }
inline Frame wallSlideFrame(int k) {
    Frame f;
    renderWall(wallSlidePose(k), nominalCamera(), static_cast<uint32_t>(k), f.depth.data(), f.colour.data());
    return f;
}

// The slide with a shadow on the wall from frame kShadowFrom on (of the
// arm holding the sensor, say): a band kShadowHalfWidth each side of the
// camera's axis, the wall's full height, going along with the camera, lit
// kShadowLight as much as the rest.  Its edges stay where they are in the
// frame: brightness alone would take the slide for standing still.
constexpr int kShadowFrom = 10;
constexpr double kShadowHalfWidth = 0.08;
constexpr double kShadowLight = 0.3;
inline Frame shadowedWallSlideFrame(int k) {
    const RigidPose pose = wallSlidePose(k);
    const double x = pose.translation[0];
    const WallPatch shadow = {{x - kShadowHalfWidth, -kWallHalfHeight},
                              {x + kShadowHalfWidth, kWallHalfHeight},
                              k >= kShadowFrom ? kShadowLight : 1};
    Frame f;
    renderWallWithPatch(pose, nominalCamera(), shadow, static_cast<uint32_t>(k), f.depth.data(), f.colour.data());
    return f;
}

// The ball before a still camera (the room's pose at time 0, the identity):
// from its own place it rolls right along the floor kBallRollPerFrame a
// frame for kBallRollFrames frames, 0.9 m, then lies still.
constexpr int kBallRollFrames = 45;
constexpr double kBallRollPerFrame = 0.02;
inline Vec3 rolledBallCentre(int k) {
    return roomBallCentre() + Vec3{kBallRollPerFrame * std::min(k, kBallRollFrames), 0, 0};
}
inline Frame rollingBallFrame(int k) {
    Frame f;
    renderRoomWithBall(kIdentityPose, rolledBallCentre(k), nominalCamera(), static_cast<uint32_t>(k), f.depth.data(),
                       f.colour.data());
    return f;
}

// The ball before a still camera held out in the air on the camera's axis,
// coming kBallNearingPerFrame closer a frame from kBallNearingFrom for
// kBallNearingFrames frames: from 23 % of the view to 38 %.
constexpr double kBallNearingFrom = 1.4;
constexpr double kBallNearingPerFrame = 0.005;
constexpr int kBallNearingFrames = 60;
inline Frame nearingBallFrame(int k) {
    Frame f;
    renderRoomWithBall(kIdentityPose, Vec3{0, 0, kBallNearingFrom - kBallNearingPerFrame * k}, nominalCamera(),
                       static_cast<uint32_t>(k), f.depth.data(), f.colour.data());
    return f;
}

// How far the ball must be from a place, beyond its radius, for the place
// to count as left: its own last steps blur into the model.
constexpr double kBallClearance = 0.05;

// The highest of `vertices` (x y z a vertex, the first camera's
// coordinates) above the floor the ball has left by frame k: within its
// radius (along the floor) of a place its centre passed, and clear of it by
// kBallClearance where it is at frame k.  0 when no vertex is there; a
// model without the ball's ghost gives about 0.
inline double highestOverLeftFloor(const std::vector<double>& vertices, int k) {
    const Vec3 start = rolledBallCentre(0), now = rolledBallCentre(k);
    const double centre[3] = {start.x, start.y, start.z};
    const double rolled = now.x - start.x, centreHeight = roomHeightAboveFloor(centre);
    // Along the floor: the distance between two points less their heights'
    // difference (x, the roll's direction, lies along the floor).
    auto alongFloor = [&](const double* p, Vec3 c) {
        const Vec3 d = Vec3{p[0], p[1], p[2]} - c;
        const double rise = roomHeightAboveFloor(p) - centreHeight;
        return sqrt(std::max(0.0, dot(d, d) - rise * rise));
    };
    double highest = 0;
    for (size_t n = 0; n + 2 < vertices.size(); n += 3) {
        const double* p = &vertices[n];
        const Vec3 passed = start + Vec3{std::min(std::max(p[0] - start.x, 0.0), rolled), 0, 0};
        if (alongFloor(p, passed) > kRoomBallRadius || alongFloor(p, now) <= kRoomBallRadius + kBallClearance) {
            continue;
        }
        highest = std::max(highest, roomHeightAboveFloor(p));
    }
    return highest;
}

#endif
