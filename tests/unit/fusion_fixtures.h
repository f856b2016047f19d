// Frames for the fusion tests: the sensor's nominal camera, the synthetic
// room at a time along its path, and planes with a colour that is a known
// function of where a point is.
#ifndef KORVANEL_TESTS_FUSION_FIXTURES_H
#define KORVANEL_TESTS_FUSION_FIXTURES_H

#include <math.h>

#include <algorithm>
#include <vector>

#include "scan/fusion_live.h"
#include "scenes/synthetic_room.h"

inline CameraModel nominalCamera() {
    const double values[kCameraModelValues] = {571.26, 571.26, 319.5, 239.5, 531.15, 531.15, 319.5, 239.5, 1, 0,
                                               0,      0,      1,     0,     0,      0,      1,     -0.025, 0, 0};
    return cameraModelFromValues(values);
}

// A volume that holds the whole room.
inline VolumeSpec roomVolume(double voxel) { return VolumeSpec{voxel, {4.4, 4.2, 5.5}, {-2.2, -2.5, -1.5}}; }

// Plenty for any volume of these tests.
constexpr double kTestBudget = 2e9;

struct Frame {
    std::vector<double> depth = std::vector<double>(kFramePixels), colour = std::vector<double>(kColourSamples);
};

inline Frame roomFrame(double seconds, uint32_t n) {
    Frame f;
    renderRoom(roomCameraPose(seconds), nominalCamera(), n, f.depth.data(), f.colour.data());
    return f;
}

// A colour as a function of a point in the first colour camera's
// coordinates.
using ColourOf = void (*)(const double* point, double* rgb);

// The depth camera at the first frame's pose looking at the plane
// n . p = distance (its coordinates), readings exact (no rounding), and the
// colour camera's image of the same plane coloured by `colourOf`.
inline Frame planeFrame(Vec3 n, double distance, ColourOf colourOf) {
    const CameraModel camera = nominalCamera();
    Frame f;
    for (int v = 0; v < kFrameRows; ++v) {
        for (int u = 0; u < kFrameColumns; ++u) {
            const Vec3 ray = {(u - camera.depth[2]) / camera.depth[0], (v - camera.depth[3]) / camera.depth[1], 1};
            f.depth[v * kFrameColumns + u] = 1000 * distance / dot(n, ray);
        }
    }
    // The plane in the colour camera's coordinates: p_c = R p_d + t.
    const RigidPose depthToColour = depthToColourPose(camera);
    const Vec3 nc = rotateVector(depthToColour, n);
    const double dc = distance + dot(nc, poseOrigin(depthToColour));
    for (int v = 0; v < kFrameRows; ++v) {
        for (int u = 0; u < kFrameColumns; ++u) {
            const Vec3 ray = {(u - camera.colour[2]) / camera.colour[0], (v - camera.colour[3]) / camera.colour[1], 1};
            const Vec3 p = (dc / dot(nc, ray)) * ray;
            const double point[3] = {p.x, p.y, p.z};
            colourOf(point, &f.colour[kColourPlanes * (v * kFrameColumns + u)]);
        }
    }
    return f;
}

inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1))];
}

struct Mesh {
    std::vector<double> vertices;
    std::vector<uint8_t> colours;
    std::vector<uint32_t> faces;
};

inline Mesh meshOf(const Fusion& fusion) {
    Mesh m;
    fusionMesh(fusion, m.vertices, m.colours, m.faces);
    return m;
}

#endif
