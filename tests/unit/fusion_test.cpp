// Fusion on the synthetic room: the mesh from frames at known poses lies
// on the room's true surfaces and has no repeated vertex; tracking follows
// the room's path; a jump is reported lost; the same bits whatever the
// thread count.

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <vector>

#include "fusion.h"
#include "parallel_tasks.h"
#include "synthetic_room.h"

namespace {

CameraModel nominal() {
    const double values[kCameraModelValues] = {571.26, 571.26, 319.5, 239.5, 531.15, 531.15, 319.5, 239.5, 1, 0,
                                               0,      0,      1,     0,     0,      0,      1,     -0.025, 0, 0};
    return cameraModelFromValues(values);
}

VolumeSpec roomVolume(double voxel) { return VolumeSpec{voxel, {4.4, 4.2, 5.5}, {-2.2, -2.5, -1.5}}; }

struct Frame {
    std::vector<double> depth = std::vector<double>(kFramePixels), colour = std::vector<double>(kColourSamples);
};

Frame frameAt(double seconds, uint32_t n) {
    Frame f;
    renderRoom(roomCameraPose(seconds), nominal(), n, f.depth.data(), f.colour.data());
    return f;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1))];
}

double distanceBetween(const RigidPose& a, const RigidPose& b) {
    double s = 0;
    for (int i = 0; i < 3; ++i) s += (a.translation[i] - b.translation[i]) * (a.translation[i] - b.translation[i]);
    return sqrt(s);
}

}  // namespace

TEST(Fusion, AMeshFromKnownPosesLiesOnTheTrueSurfacesWithNoRepeatedVertex) {
    FusionHandle fusion = startFusion(roomVolume(0.02), nominal());
    ASSERT_NE(fusion, nullptr);
    for (int k = 0; k < 12; ++k) {
        const double t = k * kRoomPathSeconds / 12;
        const Frame f = frameAt(t, k);
        const RigidPose pose = roomCameraPose(t);
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), &pose, outcome));
        ASSERT_TRUE(outcome.fused);
    }
    std::vector<double> vertices;
    std::vector<uint8_t> colours;
    std::vector<uint32_t> faces;
    ASSERT_TRUE(extractMesh(*fusion, vertices, colours, faces));
    ASSERT_GT(faces.size(), 3000u);
    std::vector<double> off;
    for (size_t k = 0; k < vertices.size(); k += 3) off.push_back(roomSurfaceDistance(&vertices[k]));
    EXPECT_LT(percentile(off, 0.5), 0.005);
    EXPECT_LT(percentile(off, 0.95), 0.015);
    std::map<std::vector<double>, int> seen;
    for (size_t k = 0; k < vertices.size(); k += 3) ++seen[{vertices[k], vertices[k + 1], vertices[k + 2]}];
    EXPECT_EQ(seen.size(), vertices.size() / 3);
    // Every edge of a face is shared by exactly two faces where the mesh
    // closes, never by more.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (size_t k = 0; k < faces.size(); k += 3) {
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = faces[k + e], b = faces[k + (e + 1) % 3];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    }
    for (const auto& edge : edges) ASSERT_LE(edge.second, 2);
}

TEST(Fusion, TrackingFollowsThePathAndAJumpIsLost) {
    FusionHandle fusion = startFusion(roomVolume(0.02), nominal());
    ASSERT_NE(fusion, nullptr);
    double worst = 0;
    const int frames = 45;  // a second and a half
    for (int k = 0; k < frames; ++k) {
        const double t = k / 30.0;
        const Frame f = frameAt(t, k);
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
        ASSERT_TRUE(outcome.fused) << "frame " << k;
        worst = std::max(worst, distanceBetween(outcome.colourPose, roomCameraPose(t)));
    }
    EXPECT_LT(worst, 0.01);
    // Half the path away at once: no hand moves a sensor so far.
    const Frame jump = frameAt(kRoomPathSeconds / 2, frames);
    FrameOutcome outcome;
    ASSERT_TRUE(fuseFrame(*fusion, jump.depth.data(), jump.colour.data(), nullptr, outcome));
    EXPECT_TRUE(outcome.lost);
    EXPECT_FALSE(outcome.fused);
}

TEST(Fusion, TheSameBitsWhateverTheThreadCount) {
    std::vector<double> first;
    for (int threads : {1, 3}) {
        setHelperThreads(threads);
        FusionHandle fusion = startFusion(roomVolume(0.04), nominal());
        for (int k = 0; k < 6; ++k) {
            const Frame f = frameAt(k / 30.0, k);
            FrameOutcome outcome;
            ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
        }
        std::vector<double> vertices;
        std::vector<uint8_t> colours;
        std::vector<uint32_t> faces;
        ASSERT_TRUE(extractMesh(*fusion, vertices, colours, faces));
        if (first.empty()) first = vertices;
        else EXPECT_EQ(vertices, first);
    }
    setHelperThreads(0);
}
