#include "scenes/synthetic_wall.h"

#include <math.h>

#include <algorithm>

#include "support/parallel_tasks.h"
#include "scenes/synthetic_room.h"

namespace {

// The texture: at each of kLevels scales a blob (a Gaussian of standard
// deviation sigma, tapered to nothing at kReach sigmas so that it stays
// smooth where it ends) in every cell of a grid 2 sigma apart, at a place
// in its cell and with a colour drawn from the cell's numbers.  Blobs of
// one scale overlap their neighbours, and the scales one another, so no
// cell's outline shows.
constexpr int kLevels = 4;
constexpr double kFinestSigma = 0.025;  // metres: blobs 5 cm across, up to about 30
constexpr double kSigmaStep = 1.8;
constexpr double kReach = 3;
constexpr double kBlobStrength = 45;  // the most a blob moves a channel, 0 to 255
const double kBaseColour[3] = {150, 132, 112};
constexpr uint32_t kTextureSeed = 0x5EED1;

// No patch: the whole wall as it is.
const WallPatch kNoPatch = {{0, 0}, {0, 0}, 1};

struct RenderJob {
    RigidPose depthPose, colourPose;
    const CameraModel* model;
    const WallPatch* patch;
    uint32_t frame;
    double* depth;
    double* colour;
};

// Where the pixel's ray meets the wall (wall coordinates) and how far along
// the camera's axis, false if it misses or meets it at a grazing angle.
bool wallHit(const RigidPose& pose, const double* camera, int u, int v, double* point, double* along) {
    const Vec3 o = poseOrigin(pose);
    const Vec3 d = rotateVector(pose, {(u - camera[2]) / camera[0], (v - camera[3]) / camera[1], 1});
    if (d.z <= 0) return false;
    if (d.z / norm(d) < cos(kRoomGrazingDegrees * kPi / 180)) return false;
    const double t = (kWallDistance - o.z) / d.z;
    point[0] = o.x + t * d.x, point[1] = o.y + t * d.y, point[2] = kWallDistance;
    *along = t;  // the ray's length along the camera's axis is 1
    return t > 0 && fabs(point[0]) <= kWallHalfWidth && fabs(point[1]) <= kWallHalfHeight;
}

void renderRow(int v, void* context) {
    RenderJob& job = *static_cast<RenderJob*>(context);
    for (int u = 0; u < kFrameColumns; ++u) {
        const int pixel = v * kFrameColumns + u;
        double p[3], along;
        job.depth[pixel] = wallHit(job.depthPose, job.model->depth, u, v, p, &along)
                               ? syntheticDepthReading(along, static_cast<uint32_t>(pixel), job.frame)
                               : 0;
        double rgb[3] = {0, 0, 0};
        if (wallHit(job.colourPose, job.model->colour, u, v, p, &along)) {
            wallColourAt(p[0], p[1], rgb);
            const WallPatch& patch = *job.patch;
            if (p[0] >= patch.low[0] && p[0] < patch.high[0] && p[1] >= patch.low[1] && p[1] < patch.high[1]) {
                for (double& channel : rgb) channel *= patch.gain;
            }
        }
        for (int k = 0; k < kColourPlanes; ++k) {
            job.colour[kColourPlanes * pixel + k] = round(std::min(255.0, std::max(0.0, rgb[k])));
        }
    }
}

}  // namespace

RigidPose wallCameraPose(double seconds) { return {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {kWallSlideSpeed * seconds, 0, 0}}; }

void renderWall(const RigidPose& colourPose, const CameraModel& model, uint32_t frame, double* depth,
                double* colour) {
    renderWallWithPatch(colourPose, model, kNoPatch, frame, depth, colour);
}

void renderWallWithPatch(const RigidPose& colourPose, const CameraModel& model, const WallPatch& patch,
                         uint32_t frame, double* depth, double* colour) {
    RenderJob job{composePoses(colourPose, depthToColourPose(model)), colourPose, &model, &patch, frame, depth, colour};
    runTasks(kFrameRows, renderRow, &job);
}

void wallColourAt(double x, double y, double* rgb) {
    for (int k = 0; k < 3; ++k) rgb[k] = kBaseColour[k];
    double sigma = kFinestSigma;
    for (int level = 0; level < kLevels; ++level, sigma *= kSigmaStep) {
        const double cell = 2 * sigma, reach = kReach * sigma;
        const uint32_t seed = kTextureSeed + 8 * level;
        for (long i = lround(floor((x - reach) / cell)); i <= lround(floor((x + reach) / cell)); ++i) {
            for (long j = lround(floor((y - reach) / cell)); j <= lround(floor((y + reach) / cell)); ++j) {
                // Negative cells wrap to large numbers: still one cell each.
                const uint32_t a = static_cast<uint32_t>(i), b = static_cast<uint32_t>(j);
                const double dx = x - (i + syntheticUnit(a, b, seed)) * cell;
                const double dy = y - (j + syntheticUnit(a, b, seed + 1)) * cell;
                const double r2 = (dx * dx + dy * dy) / (reach * reach);
                if (r2 >= 1) continue;
                const double taper = (1 - r2) * (1 - r2);
                const double weight = exp(-0.5 * kReach * kReach * r2) * taper;
                for (int k = 0; k < 3; ++k) {
                    rgb[k] += kBlobStrength * (2 * syntheticUnit(a, b, seed + 2 + k) - 1) * weight;
                }
            }
        }
    }
}

double wallSurfaceDistance(const double* point) {
    const double dx = std::max(fabs(point[0]) - kWallHalfWidth, 0.0);
    const double dy = std::max(fabs(point[1]) - kWallHalfHeight, 0.0);
    const double dz = point[2] - kWallDistance;
    return sqrt(dx * dx + dy * dy + dz * dz);
}
