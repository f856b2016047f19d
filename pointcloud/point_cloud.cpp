#include "point_cloud.h"

#include <math.h>
#include <string.h>

#include "colour_sample.h"
#include "frame_geometry.h"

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

constexpr double kMillimetre = 0.001;
constexpr double kMillimetresPerMetre = 1000;
const double kNoColour[kColourPlanes] = {0, 0, 0};

// The depth camera's rays turned into the colour camera's axes, R * ray,
// by parts: a column's share and a row's share of each component, in
// arrays of one component each so that a column's rows fill vector lanes.
struct TurnedRays {
    double column[3][kFrameColumns];  // R(:, 1) * rayX
    double row[3][kFrameRows];        // R(:, 2) * rayY
};

void turnRays(const CameraModel& m, const double* rayX, const double* rayY, TurnedRays& turned) {
    for (int a = 0; a < 3; ++a) {
        for (int u = 0; u < kFrameColumns; ++u) turned.column[a][u] = m.rotation[a] * rayX[u];
        for (int v = 0; v < kFrameRows; ++v) turned.row[a][v] = m.rotation[3 + a] * rayY[v];
    }
}

// Where the points on column u's rays at distances z[v] land in the colour
// camera: at[v] their colour pixel as the colour output orders them (row by
// row), or -1 outside the image, and zc[v] their distance along the colour
// camera's axis.  No branch, so the compiler runs it on vector lanes.
void landColumn(const CameraModel& m, const TurnedRays& turned, int u, const double* z, int32_t* at, double* zc) {
    const double* r = m.rotation;
    const double* t = m.translation;
    const double* c = m.colour;
    const double columnX = turned.column[0][u], columnY = turned.column[1][u], columnZ = turned.column[2][u];
    for (int v = 0; v < kFrameRows; ++v) {
        const double turnedX = columnX + turned.row[0][v] + r[6];
        const double turnedY = columnY + turned.row[1][v] + r[7];
        const double turnedZ = columnZ + turned.row[2][v] + r[8];
        zc[v] = z[v] * turnedZ + t[2];
        const double inverse = 1 / zc[v];
        const double uc = (z[v] * turnedX + t[0]) * inverse * c[0] + c[2];
        const double vc = (z[v] * turnedY + t[1]) * inverse * c[1] + c[3];
        // round(uc) in 0..639 exactly when uc is in (-0.5, 639.5); likewise vc.
        const bool inside = (uc > -0.5) & (uc < kFrameColumns - 0.5) & (vc > -0.5) & (vc < kFrameRows - 0.5) & (zc[v] > 0);
        const int landing = roundHalfUp(inside ? vc : 0) * kFrameColumns + roundHalfUp(inside ? uc : 0);
        at[v] = inside ? landing : -1;
    }
}

// Lands every depth pixel with a reading in the colour camera: landing and
// distance per upright depth pixel (-1 for none), and the nearest distance
// on each colour pixel (in the colour output's order; infinity where no
// point lands).
void landAll(const double* depth, const CameraModel& model, PointCloudScratch& scratch) {
    double rayX[kFrameColumns], rayY[kFrameRows];
    for (int u = 0; u < kFrameColumns; ++u) rayX[u] = (u - model.depth[2]) / model.depth[0];
    for (int v = 0; v < kFrameRows; ++v) rayY[v] = (v - model.depth[3]) / model.depth[1];
    TurnedRays turned;
    turnRays(model, rayX, rayY, turned);
    for (int k = 0; k < kFramePixels; ++k) scratch.nearest[k] = INFINITY;
    for (int u = 0; u < kFrameColumns; ++u) {
        double z[kFrameRows];
        int32_t* at = scratch.landing + u * kFrameRows;
        double* zc = scratch.distance + u * kFrameRows;
        for (int v = 0; v < kFrameRows; ++v) z[v] = depth[v * kFrameColumns + u] * kMillimetre;
        landColumn(model, turned, u, z, at, zc);
        for (int v = 0; v < kFrameRows; ++v) {
            if (!(depth[v * kFrameColumns + u] > 0)) at[v] = -1;
            if (at[v] >= 0 && zc[v] < scratch.nearest[at[v]]) scratch.nearest[at[v]] = zc[v];
        }
    }
}

}  // namespace

void alignFrames(const double* depth, const double* colour, const CameraModel& model, uint8_t* colourOnDepth,
                 double* depthOnColour, PointCloudScratch& scratch) {
    landAll(depth, model, scratch);
    if (depthOnColour != nullptr) {
        for (int v = 0; v < kFrameRows; ++v) {
            for (int u = 0; u < kFrameColumns; ++u) {
                const double nearest = scratch.nearest[v * kFrameColumns + u];
                depthOnColour[u * kFrameRows + v] = nearest < INFINITY ? nearest * kMillimetresPerMetre : 0;
            }
        }
    }
    if (colourOnDepth == nullptr) return;
    for (int i = 0; i < kFramePixels; ++i) {
        const int32_t at = scratch.landing[i];
        const bool seen = at >= 0 && colour != nullptr &&
                          scratch.distance[i] <= scratch.nearest[at] * kHiddenScale + kHiddenMargin;
        const double* sample = seen ? colour + kColourPlanes * at : kNoColour;
        for (int p = 0; p < kColourPlanes; ++p) colourOnDepth[p * kFramePixels + i] = colourSampleByte(sample[p]);
    }
}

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

    // The points, where each lands, and the nearest distance on each colour
    // pixel; a column at a time, every row landed, then the readings kept.
    size_t i = 0;
    for (int u = 0; u < kFrameColumns; ++u) {
        double z[kFrameRows], zc[kFrameRows];
        int32_t at[kFrameRows];
        for (int v = 0; v < kFrameRows; ++v) z[v] = depth[v * kFrameColumns + u] * kMillimetre;
        landColumn(model, turned, u, z, at, zc);
        for (int v = 0; v < kFrameRows; ++v) {
            // The reading decides, as countDepthReadings counted: a tiny one
            // may come to z = 0.
            if (!(depth[v * kFrameColumns + u] > 0)) continue;
            xyz[i] = z[v] * rayX[u];
            xyz[points + i] = z[v] * rayY[v];
            xyz[2 * points + i] = z[v];
            pixel[i] = static_cast<double>(u) * kFrameRows + v + 1;
            scratch.landing[i] = at[v];
            scratch.distance[i] = zc[v];
            if (at[v] >= 0 && zc[v] < scratch.nearest[at[v]]) scratch.nearest[at[v]] = zc[v];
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
        for (int p = 0; p < kColourPlanes; ++p) rgb[p * points + i] = colourSampleByte(sample[p]);
    }
}
