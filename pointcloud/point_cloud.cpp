#include "point_cloud.h"

#include <math.h>
#include <string.h>

#include "frame_geometry.h"

namespace {

constexpr double kMillimetre = 0.001;

}  // namespace

CameraModel cameraModelFromValues(const double* values) {
    CameraModel m;
    memcpy(m.depth, values, sizeof m.depth);
    memcpy(m.colour, values + 4, sizeof m.colour);
    memcpy(m.rotation, values + 8, sizeof m.rotation);
    memcpy(m.translation, values + 17, sizeof m.translation);
    return m;
}

size_t countDepthReadings(const double* depth) {
    size_t n = 0;
    for (int k = 0; k < kFramePixels; ++k) n += depth[k] > 0;
    return n;
}

namespace {

const double kNoColour[kColourPlanes] = {0, 0, 0};

// A colour sample as a byte: 0..255, anything else clamped (NaN to 0).
inline uint8_t toByte(double s) {
    s = s > 0 ? s : 0;
    s = s < 255 ? s : 255;
    return static_cast<uint8_t>(static_cast<int>(s));
}

// round() as the host rounds (half away from zero) for x > -0.5, where a
// pixel index can begin: the fraction left by truncation is exact.
inline int roundUp(double x) {
    const int whole = static_cast<int>(x);
    return whole + (x - whole >= 0.5);
}

// The depth camera's rays turned into the colour camera's axes, R * ray,
// by parts: a column's share and a row's share of each component.
struct TurnedRays {
    double column[kFrameColumns][3];  // R(:, 1) * rayX
    double row[kFrameRows][3];        // R(:, 2) * rayY
};

void turnRays(const CameraModel& m, const double* rayX, const double* rayY, TurnedRays& turned) {
    for (int u = 0; u < kFrameColumns; ++u) {
        for (int a = 0; a < 3; ++a) turned.column[u][a] = m.rotation[a] * rayX[u];
    }
    for (int v = 0; v < kFrameRows; ++v) {
        for (int a = 0; a < 3; ++a) turned.row[v][a] = m.rotation[3 + a] * rayY[v];
    }
}

// Where a point at distance z on the ray of (u, v) lands in the colour
// camera: its colour pixel as the colour output orders them (row by row),
// or -1 outside the image; zc gets its distance along the colour camera's
// axis.
inline int32_t land(const CameraModel& m, const TurnedRays& turned, int u, int v, double z, double& zc) {
    const double* r = m.rotation;
    const double* t = m.translation;
    const double* c = m.colour;
    const double turnedX = turned.column[u][0] + turned.row[v][0] + r[6];
    const double turnedY = turned.column[u][1] + turned.row[v][1] + r[7];
    const double turnedZ = turned.column[u][2] + turned.row[v][2] + r[8];
    zc = z * turnedZ + t[2];
    const double inverse = 1 / zc;
    const double uc = (z * turnedX + t[0]) * inverse * c[0] + c[2];
    const double vc = (z * turnedY + t[1]) * inverse * c[1] + c[3];
    // round(uc) in 0..639 exactly when uc is in (-0.5, 639.5); likewise vc.
    const bool inside = uc > -0.5 && uc < kFrameColumns - 0.5 && vc > -0.5 && vc < kFrameRows - 0.5 && zc > 0;
    return inside ? roundUp(vc) * kFrameColumns + roundUp(uc) : -1;
}

}  // namespace

// The arithmetic follows korvanel_pointcloud's own Octave path operation by
// operation, so that both give the same bits.  The walk is the points'
// order, the upright image column by column, so that the outputs fill in
// the order they lie in memory; the depth output and the z-buffer, kept in
// the colour output's order, are read across eight columns per cache line.
void buildPointCloud(const double* depth, const double* colour, const CameraModel& model, size_t points,
                     double* xyz, uint8_t* rgb, double* pixel, uint8_t* seen, PointCloudScratch& scratch) {
    double rayX[kFrameColumns], rayY[kFrameRows];
    for (int u = 0; u < kFrameColumns; ++u) rayX[u] = (u - model.depth[2]) / model.depth[0];
    for (int v = 0; v < kFrameRows; ++v) rayY[v] = (v - model.depth[3]) / model.depth[1];
    TurnedRays turned;
    turnRays(model, rayX, rayY, turned);
    for (int k = 0; k < kFramePixels; ++k) scratch.nearest[k] = INFINITY;

    // The points, where each lands, and the nearest distance on each colour pixel.
    size_t i = 0;
    for (int u = 0; u < kFrameColumns; ++u) {
        for (int v = 0; v < kFrameRows; ++v) {
            const double reading = depth[v * kFrameColumns + u];
            if (!(reading > 0)) continue;
            const double z = reading * kMillimetre;
            xyz[i] = z * rayX[u];
            xyz[points + i] = z * rayY[v];
            xyz[2 * points + i] = z;
            pixel[i] = static_cast<double>(u) * kFrameRows + v + 1;
            double zc;
            const int32_t at = land(model, turned, u, v, z, zc);
            scratch.landing[i] = at;
            scratch.distance[i] = zc;
            if (at >= 0 && zc < scratch.nearest[at]) scratch.nearest[at] = zc;
            ++i;
        }
    }

    // A point inside the colour image is seen unless a nearer one shares its
    // colour pixel; a seen point takes that pixel's colour.
    for (i = 0; i < points; ++i) {
        const int32_t at = scratch.landing[i];
        seen[i] = at >= 0 && scratch.distance[i] <= scratch.nearest[at] * kHiddenScale + kHiddenMargin;
    }
    if (rgb == nullptr) return;
    for (i = 0; i < points; ++i) {
        const double* sample = seen[i] && colour != nullptr ? colour + kColourPlanes * scratch.landing[i] : kNoColour;
        for (int p = 0; p < kColourPlanes; ++p) rgb[p * points + i] = toByte(sample[p]);
    }
}
