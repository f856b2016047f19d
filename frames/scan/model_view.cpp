#include "scan/model_view.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "geometry/colour_sample.h"
#include "geometry/depth_reading.h"
#include "support/parallel_tasks.h"

namespace {

// The view is cast a tile of kRangeTile x kRangeTile rays at a time: the
// rays of a tile share its range and meet the same few blocks.
constexpr int kViewTiles = kRangeColumns * kRangeRows;
// Rays go on a little past the farthest reading, to meet a surface
// whose band reaches beyond it.
constexpr double kRayReach = 1.2 * kFarthestReading;

struct ViewJob {
    const BlockVolume* volume;
    double camera[4];
    RigidPose pose;
    const BlockRanges* ranges;  // null: the whole reach
    ModelView* view;
};

// The surface at a point: its normal, the distance's gradient there (none
// unless all eight voxels around were seen), and its brightness, trilinear
// over the eight voxels' colours (none unless all eight got a colour
// sample), both from one read of the eight; each is left as it was where
// there is none.
void surfaceAt(VoxelReader& reader, Vec3 h, float* normal, float& intensity) {
    const Block* blocks[8];
    int at[8];
    double w[3];
    const auto keep = [&blocks, &at](const Block* b, int place, int corner) {
        blocks[corner] = b;
        at[corner] = place;
        return true;
    };
    if (!reader.eachCorner(h, w, keep)) return;
    const double wx[2] = {1 - w[0], w[0]}, wy[2] = {1 - w[1], w[1]}, wz[2] = {1 - w[2], w[2]};
    // The gradient (per voxel edge): the trilinear value's derivative along
    // each axis, the corners' values weighted by the other two axes'
    // weights, those above less those below.
    float value[8];
    bool seen = true;
#pragma GCC unroll 8
    for (int corner = 0; corner < 8; ++corner) {
        const Distance& d = blocks[corner]->distance[at[corner]];
        seen = seen && !(d.weight <= 0);
        value[corner] = d.sdf;
    }
    if (seen) {
        double d[3] = {0, 0, 0};
#pragma GCC unroll 8
        for (int corner = 0; corner < 8; ++corner) {
            const int x = corner & 1, y = (corner >> 1) & 1, z = (corner >> 2) & 1;
            d[0] += (x ? value[corner] : -value[corner]) * (wy[y] * wz[z]);
            d[1] += (y ? value[corner] : -value[corner]) * (wx[x] * wz[z]);
            d[2] += (z ? value[corner] : -value[corner]) * (wx[x] * wy[y]);
        }
        const Vec3 gradient = {d[0], d[1], d[2]};
        const double length = norm(gradient);
        if (length > 0) {
            normal[0] = static_cast<float>(gradient.x / length), normal[1] = static_cast<float>(gradient.y / length),
            normal[2] = static_cast<float>(gradient.z / length);
        }
    }
    // The brightness: each corner's luma (its colour in steps of a level),
    // weighted.
    bool coloured = true;
#pragma GCC unroll 8
    for (int corner = 0; corner < 8; ++corner) coloured = coloured && blocks[corner]->colourWeight[at[corner]] != 0;
    if (!coloured) return;
    double sum = 0;
#pragma GCC unroll 8
    for (int corner = 0; corner < 8; ++corner) {
        const uint16_t* rgb = &blocks[corner]->rgb[3 * at[corner]];
        sum += lumaOf(rgb[0], rgb[1], rgb[2]) * cornerWeight(w, corner);
    }
    intensity = static_cast<float>(sum / kColourSteps);
}

// One ray's walk to the first surface along it, a step at a time: a view
// walks several rays in turn, so that the memory reads of one overlap with
// those of the others (a step mostly waits on a voxel's cache line).
struct RayWalk {
    Vec3 origin, dir;  // dir a unit vector
    double perDir[3];
    double t, farthest;
    int64_t stepsLeft;     // a count, walkSteps' for the range
    double previousT;      // the last step's place, -1 where none counts
    float previous;        // and its distance,
    bool previousSampled;  // trilinear (else the nearest voxel's)
    float *point, *normal, *intensity;
    // The wider ranges left to walk, the last first, where the one walked
    // met nothing: the tile's blocks' after the readings', then the whole
    // reach (where the model holds a surface the frame did not see: what
    // it saw there was not fused yet, or it saw nothing there).
    double widerNearest[2], widerFarthest[2];
    int wider;
};

void startWalk(const VoxelReader& reader, RayWalk& r, Vec3 origin, Vec3 dir, double nearest, double farthest,
               float* point, float* normal, float* intensity) {
    r.origin = origin;
    r.dir = dir;
    reciprocals(dir, r.perDir);
    r.t = nearest;
    r.farthest = farthest;
    r.stepsLeft = walkSteps(reader.volume, farthest - nearest);
    r.previousT = -1;
    r.previous = 0;
    r.previousSampled = false;
    r.point = point, r.normal = normal, r.intensity = intensity;
}

// A wider range for the walk to take where the ones after it meet nothing.
void widenLater(RayWalk& r, double nearest, double farthest) {
    r.widerNearest[r.wider] = nearest;
    r.widerFarthest[r.wider] = farthest;
    ++r.wider;
}

// One step of a walk; false once it has ended (the surface met written
// to its outputs, or none within its reach).
KORVANEL_SCAN_TASK bool stepWalk(VoxelReader& reader, RayWalk& r) {
    const BlockVolume& volume = reader.volume;
    if (!(r.t < r.farthest) || r.stepsLeft-- <= 0) return false;
    const Vec3 p = r.origin + r.t * r.dir;
    int64_t v[3];
    const bool inside = voxelOf(volume, p, v);
    const Block* block = inside ? reader.block(v) : nullptr;
    if (block == nullptr) {
        // No surface in this block: on to where the ray leaves it.
        r.previousT = -1;
        r.t += inside ? blockExitDistance(volume, p, r.perDir, v) : kBlockSide * volume.spec.voxel;
        return true;
    }
    // The nearest voxel, inside the box and its block.
    const Distance& nearest = block->distance[voxelInBlock(v)];
    float sdf;
    // Far from a surface the nearest voxel tells the step; near one the
    // trilinear value places the crossing.  A step of the whole distance
    // may pass the surface by a voxel at most (the nearest voxel's value is
    // that far off), well within the band behind it, where the value is
    // negative: the crossing is then placed between the two steps.
    if (nearest.weight > 0 && nearest.sdf > 0.5f) {
        sdf = nearest.sdf;
        r.previous = sdf;
        r.previousT = r.t;
        r.previousSampled = false;
        r.t += std::max(volume.spec.voxel, sdf * volume.truncation);
        return true;
    }
    const bool sampled = reader.sample(p, sdf);
    if (!sampled) {
        // Beside a voxel never seen (at a surface's edge, where the band
        // behind it ends, along the frames' own edges) the trilinear value
        // cannot be read: the nearest voxel's, where it was seen, places a
        // crossing all the same, within a voxel.  Without it a ray passed
        // a surface the model holds, and the view had dots and lines where
        // a surface is seen at a slant and rows along the frame's edges.
        if (!(nearest.weight > 0)) {
            r.previousT = -1;
            r.t += volume.spec.voxel;
            return true;
        }
        sdf = nearest.sdf;
    }
    // The crossing between two trilinear values: the one before it taken
    // again where it was read from the nearest voxel.
    float before;
    if (r.previousT >= 0 && r.previous > 0 && sdf <= 0 && !r.previousSampled &&
        reader.sample(r.origin + r.previousT * r.dir, before) && before > 0) {
        r.previous = before;
    }
    if (r.previousT >= 0 && r.previous > 0 && sdf <= 0) {
        const double hit = r.previousT + (r.t - r.previousT) * r.previous / (r.previous - sdf);
        const Vec3 h = r.origin + hit * r.dir;
        r.point[0] = static_cast<float>(h.x), r.point[1] = static_cast<float>(h.y), r.point[2] = static_cast<float>(h.z);
        surfaceAt(reader, h, r.normal, *r.intensity);
        return false;
    }
    // Left a surface from behind (two trilinear values tell: the nearest
    // voxel's may lie behind a surface the ray is still in front of).
    if (r.previousT >= 0 && r.previous < 0 && sdf > 0 && r.previousSampled && sampled) return false;
    r.previous = sdf;
    r.previousT = r.t;
    r.previousSampled = sampled;
    r.t += std::max(volume.spec.voxel, sdf * volume.truncation);
    return true;
}

KORVANEL_SCAN_TASK void viewTask(int task, void* context) {
    ViewJob& job = *static_cast<ViewJob*>(context);
    // Tiles in order, row by row: a thread's share of neighbouring tiles
    // meets neighbouring blocks, which stay in its cache (the shares are
    // small enough that unlike costs, near floors and far walls, even out).
    const int tile = task;
    const int tileRow = tile / kRangeColumns, tileColumn = tile % kRangeColumns;
    VoxelReader reader{*job.volume};
    const Vec3 origin = poseOrigin(job.pose);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Along a ray, depth z is t / |ray| (the ray at z = 1); a band's width
    // either side of the blocks' range, so that a crossing at their edge
    // has a sample in front of it.
    const double margin = job.volume->truncation;
    const bool ranged = job.ranges != nullptr;
    const double low = ranged ? job.ranges->nearest[tile] : 0, high = ranged ? job.ranges->farthest[tile] : 0;
    const bool readings = ranged && !job.ranges->nearestReading.empty();
    // A row of the tile's rays walked in turn, each a step at a time.
    RayWalk walks[kRangeTile];
    for (int row = tileRow * kRangeTile; row < (tileRow + 1) * kRangeTile; ++row) {
        int walking = 0;
        for (int u = tileColumn * kRangeTile; u < (tileColumn + 1) * kRangeTile; ++u) {
            float* point = &job.view->points[3 * (row * kViewColumns + u)];
            float* normal = &job.view->normals[3 * (row * kViewColumns + u)];
            float* intensity = &job.view->intensity[row * kViewColumns + u];
            point[0] = point[1] = point[2] = normal[0] = normal[1] = normal[2] = *intensity = nan;
            const Vec3 ray = pixelRay(job.camera, u, row);
            const double length = norm(ray);
            double nearest = kNearestReading, farthest = kRayReach;
            RayWalk& walk = walks[walking++];
            walk.wider = 0;
            if (ranged) {
                widenLater(walk, nearest, farthest);
                nearest = std::max(nearest, low * length - margin);
                farthest = std::min(farthest, high * length + margin);
            }
            const Vec3 dir = (1 / length) * rotateVector(job.pose, ray);
            const float readingLow = readings ? job.ranges->nearestReading[row * kViewColumns + u] : nan;
            if (!std::isnan(readingLow)) {
                if (nearest < farthest) widenLater(walk, nearest, farthest);
                const double readingHigh = job.ranges->farthestReading[row * kViewColumns + u];
                const double reach = kReadingReachBands * job.volume->truncation;
                nearest = std::max(nearest, readingLow * length - reach);
                farthest = std::min(farthest, readingHigh * length + reach);
            }
            startWalk(reader, walk, origin, dir, nearest, farthest, point, normal, intensity);
        }
        while (walking > 0) {
            for (int k = 0; k < walking;) {
                RayWalk& walk = walks[k];
                if (stepWalk(reader, walk)) {
                    ++k;
                } else if (walk.wider > 0 && std::isnan(walk.point[0])) {
                    // Nothing there: the next wider range after all.
                    --walk.wider;
                    startWalk(reader, walk, walk.origin, walk.dir, walk.widerNearest[walk.wider],
                              walk.widerFarthest[walk.wider], walk.point, walk.normal, walk.intensity);
                    ++k;
                } else {
                    walks[k] = walks[--walking];  // ended: the last walk takes its place
                }
            }
        }
    }
}

}  // namespace

namespace {

struct ShadeJob {
    const ModelView* view;
    uint8_t* grey;
};

KORVANEL_SCAN_TASK void shadeRow(int r, void* context) {
    const ShadeJob& job = *static_cast<ShadeJob*>(context);
    const ModelView& view = *job.view;
    uint8_t* grey = job.grey;
    constexpr double kDarkest = 40, kBrightest = 255;
    // Neighbours farther apart than this (metres) are on another surface.
    constexpr double kNeighbourGap = 0.05;
    const Vec3 eye = poseOrigin(view.pose);
    for (int c = 0; c < kViewColumns; ++c) {
        const int k = r * kViewColumns + c;
        const float* p = &view.points[3 * k];
        grey[k] = 0;
        if (std::isnan(p[0])) continue;
        // The surface's slope from the points beside and below (the
        // distance's gradient is noisier where the band is thin, as on
        // a floor seen at a slant), else its gradient.
        const Vec3 here = {p[0], p[1], p[2]};
        Vec3 n = {0, 0, 0};
        const int right = c + 1 < kViewColumns ? k + 1 : k - 1, down = r + 1 < kViewRows ? k + kViewColumns : k - kViewColumns;
        const float* pr = &view.points[3 * right];
        const float* pd = &view.points[3 * down];
        const Vec3 toRight = Vec3{pr[0], pr[1], pr[2]} - here, toDown = Vec3{pd[0], pd[1], pd[2]} - here;
        if (!std::isnan(pr[0]) && !std::isnan(pd[0]) && norm(toRight) < kNeighbourGap && norm(toDown) < kNeighbourGap) {
            n = cross(toRight, toDown);
        }
        if (!(norm(n) > 0)) {
            const float* g = &view.normals[3 * k];
            n = std::isnan(g[0]) ? Vec3{0, 0, 0} : Vec3{g[0], g[1], g[2]};
        }
        const Vec3 toEye = eye - here;
        // A point without either is drawn as facing the camera.
        const double facing = norm(n) > 0 ? fabs(dot(n, toEye)) / (norm(n) * norm(toEye)) : 1;
        grey[k] = static_cast<uint8_t>(kDarkest + (kBrightest - kDarkest) * facing + 0.5);
    }
}

}  // namespace

void shadeModelView(const ModelView& view, uint8_t* grey) {
    // Rows on every thread: a row only reads the view and writes its own.
    ShadeJob job{&view, grey};
    runTasks(kViewRows, shadeRow, &job);
}

namespace {

struct ColourJob {
    const BlockVolume* volume;
    const ModelView* view;
    const uint8_t* grey;
    uint8_t* rgb;
};

// The colour at a point, trilinear over the eight voxels around it (red,
// green, blue levels 0..255); false unless all eight got a colour sample.
bool colourAt(VoxelReader& reader, Vec3 h, double* colour) {
    const BlockVolume& volume = reader.volume;
    const double g[3] = {(h.x - volume.spec.origin[0]) * volume.perVoxel - 0.5,
                         (h.y - volume.spec.origin[1]) * volume.perVoxel - 0.5,
                         (h.z - volume.spec.origin[2]) * volume.perVoxel - 0.5};
    int64_t base[3];
    double w[3];
    for (int i = 0; i < 3; ++i) {
        if (!(g[i] >= 0 && g[i] < volume.voxelsAlong[i] - 1)) return false;
        base[i] = static_cast<int64_t>(g[i]);
        w[i] = g[i] - static_cast<double>(base[i]);
    }
    colour[0] = colour[1] = colour[2] = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const int x = corner & 1, y = (corner >> 1) & 1, z = (corner >> 2) & 1;
        const int64_t voxel[3] = {base[0] + x, base[1] + y, base[2] + z};
        const Block* block = reader.block(voxel);
        if (block == nullptr) return false;
        const int at = voxelInBlock(voxel);
        if (block->colourWeight[at] == 0) return false;
        const double weight = (x ? w[0] : 1 - w[0]) * (y ? w[1] : 1 - w[1]) * (z ? w[2] : 1 - w[2]);
        for (int k = 0; k < 3; ++k) colour[k] += block->rgb[3 * at + k] * weight;
    }
    for (int k = 0; k < 3; ++k) colour[k] *= 1.0 / kColourSteps;
    return true;
}

KORVANEL_SCAN_TASK void colourRow(int r, void* context) {
    const ColourJob& job = *static_cast<ColourJob*>(context);
    VoxelReader reader{*job.volume};
    for (int c = 0; c < kViewColumns; ++c) {
        const int k = r * kViewColumns + c;
        const double shade = job.grey[k];
        uint8_t* out = &job.rgb[3 * k];
        const float* p = &job.view->points[3 * k];
        double colour[3];
        if (shade == 0 || !colourAt(reader, Vec3{p[0], p[1], p[2]}, colour)) {
            out[0] = out[1] = out[2] = static_cast<uint8_t>(shade);
            continue;
        }
        for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(std::min(255.0, colour[i] * shade / 255 + 0.5));
    }
}

}  // namespace

void colourModelView(const BlockVolume& volume, const ModelView& view, const uint8_t* grey, uint8_t* rgb) {
    ColourJob job{&volume, &view, grey, rgb};
    runTasks(kViewRows, colourRow, &job);
}

void viewCamera(const CameraModel& model, double* camera) {
    camera[0] = model.depth[0] / 2;
    camera[1] = model.depth[1] / 2;
    camera[2] = (model.depth[2] + 0.5) / 2 - 0.5;
    camera[3] = (model.depth[3] + 0.5) / 2 - 0.5;
}

namespace {

// Ranges are found in this many shares of the blocks, each into tiles of
// its own, joined by least and most.
constexpr int kRangeShares = 16;
constexpr int kRangeTiles = kRangeColumns * kRangeRows;

struct TileRanges {
    double nearest[kRangeTiles], farthest[kRangeTiles];
};

struct RangeJob {
    const BlockVolume* volume;
    const double* depth;
    const std::vector<int32_t>* slots;
    double camera[4];
    RigidPose modelToDepth;
    BlockRanges* ranges;
    std::unique_ptr<TileRanges[]> shares;  // kRangeShares, each written whole by its task
};

// The least and most usable readings under the view pixels of one row:
// the view's pixel (c, r) lies between the frame's 2c, 2c + 1 and 2r,
// 2r + 1.
void readingRangeRow(int r, void* context) {
    const RangeJob& job = *static_cast<RangeJob*>(context);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int c = 0; c < kViewColumns; ++c) {
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (int k = 0; k < 4; ++k) {
            const double z = job.depth[(2 * r + k / 2) * kFrameColumns + 2 * c + k % 2] * kMetresPerMillimetre;
            if (!usableReading(z)) continue;
            low = std::min(low, z), high = std::max(high, z);
        }
        const bool none = low > high;  // NaN where none
        job.ranges->nearestReading[r * kViewColumns + c] = none ? nan : static_cast<float>(low);
        job.ranges->farthestReading[r * kViewColumns + c] = none ? nan : static_cast<float>(high);
    }
}

void blockRangeShare(int share, void* context) {
    RangeJob& job = *static_cast<RangeJob*>(context);
    const BlockVolume& volume = *job.volume;
    double* nearestOf = job.shares[static_cast<size_t>(share)].nearest;
    double* farthestOf = job.shares[static_cast<size_t>(share)].farthest;
    std::fill(nearestOf, nearestOf + kRangeTiles, HUGE_VAL);
    std::fill(farthestOf, farthestOf + kRangeTiles, -HUGE_VAL);
    const double side = kBlockSide * volume.spec.voxel;
    int from, to;
    taskShare(static_cast<int>(job.slots->size()), kRangeShares, share, from, to);
    for (int k = from; k < to; ++k) {
        int64_t block[3];
        blockOfKey(volume, volume.keys[static_cast<size_t>((*job.slots)[static_cast<size_t>(k)])], block);
        const Vec3 low = {volume.spec.origin[0] + block[0] * side, volume.spec.origin[1] + block[1] * side,
                          volume.spec.origin[2] + block[2] * side};
        double zLow = HUGE_VAL, zHigh = -HUGE_VAL, uLow = HUGE_VAL, uHigh = -HUGE_VAL, vLow = HUGE_VAL,
               vHigh = -HUGE_VAL;
        for (int c = 0; c < 8; ++c) {
            const Vec3 p = transformPoint(job.modelToDepth, low + side * Vec3{double(c & 1), double((c >> 1) & 1),
                                                                              double((c >> 2) & 1)});
            zLow = std::min(zLow, p.z), zHigh = std::max(zHigh, p.z);
            if (p.z <= 0) continue;
            double u, v;
            projectPoint(job.camera, p, u, v);
            uLow = std::min(uLow, u), uHigh = std::max(uHigh, u), vLow = std::min(vLow, v), vHigh = std::max(vHigh, v);
        }
        if (zHigh <= 0) continue;  // behind the camera
        // A block reaching behind the camera's plane spans no rectangle
        // of the view: it counts for every tile.
        int c0 = 0, c1 = kRangeColumns - 1, r0 = 0, r1 = kRangeRows - 1;
        if (zLow > 0) {
            // Tiles of the pixels whose centres the corners span, half a
            // pixel wider; bounded before the casts.
            const auto tileOf = [](double at, int tiles) {
                const double t = floor((at + 0.5) / kRangeTile);
                return static_cast<int>(std::min(std::max(t, -1.0), static_cast<double>(tiles)));
            };
            c0 = std::max(tileOf(uLow, kRangeColumns), 0);
            c1 = std::min(tileOf(uHigh, kRangeColumns), kRangeColumns - 1);
            r0 = std::max(tileOf(vLow, kRangeRows), 0);
            r1 = std::min(tileOf(vHigh, kRangeRows), kRangeRows - 1);
        }
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                double& nearest = nearestOf[r * kRangeColumns + c];
                double& farthest = farthestOf[r * kRangeColumns + c];
                nearest = std::min(nearest, zLow), farthest = std::max(farthest, zHigh);
            }
        }
    }
}

}  // namespace

void findBlockRanges(const BlockVolume& volume, const CameraModel& model, const RigidPose& depthPose,
                     const std::vector<int32_t>& slots, const double* depth, BlockRanges& ranges) {
    ranges.known = false;
    ranges.nearest.assign(kRangeTiles, HUGE_VAL);
    ranges.farthest.assign(kRangeTiles, -HUGE_VAL);
    ranges.pose = depthPose;
    ranges.nearestReading.clear();
    ranges.farthestReading.clear();
    RangeJob job{&volume, depth, &slots, {}, inversePose(depthPose), &ranges, nullptr};
    viewCamera(model, job.camera);
    if (depth != nullptr) {
        // Each row's task writes all of its pixels.
        ranges.nearestReading.resize(kViewRows * kViewColumns);
        ranges.farthestReading.resize(kViewRows * kViewColumns);
    }
    job.shares.reset(new TileRanges[kRangeShares]);
    // The readings' rows and the blocks' shares write apart.
    const auto join = [&ranges](const TileRanges& share) {
        for (int t = 0; t < kRangeTiles; ++t) {
            ranges.nearest[t] = std::min(ranges.nearest[t], share.nearest[t]);
            ranges.farthest[t] = std::max(ranges.farthest[t], share.farthest[t]);
        }
    };
    if (!runInBandOrder(kRangeShares, blockRangeShare, &job, job.shares.get(), join,
                        depth != nullptr ? kViewRows : 0, readingRangeRow, &job)) {
        throw std::bad_alloc();
    }
    ranges.known = true;
}

bool renderModelView(const BlockVolume& volume, const CameraModel& model, const RigidPose& depthPose,
                     const BlockRanges* ranges, ModelView& view) {
    try {
        view.points.resize(3 * kViewRows * kViewColumns);
        view.normals.resize(3 * kViewRows * kViewColumns);
        view.intensity.resize(kViewRows * kViewColumns);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (ranges != nullptr && (!ranges->known || memcmp(&ranges->pose, &depthPose, sizeof depthPose) != 0)) {
        ranges = nullptr;
    }
    ViewJob job{&volume, {}, depthPose, ranges, &view};
    viewCamera(model, job.camera);
    view.pose = depthPose;
    return runTasks(kViewTiles, viewTask, &job);
}
