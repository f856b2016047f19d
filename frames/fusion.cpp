#include "fusion.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <unordered_map>

#include "colour_sample.h"
#include "parallel_tasks.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMetresPerMillimetre = 0.001;
// Readings beyond this are too noisy to fuse or track with.
constexpr double kNearest = 0.3, kFarthest = 4.0;
// A voxel's weight stops growing here, so that the model still follows a
// scene that changes.
constexpr float kMostWeight = 100;
// The model view tracking matches against: half the frame's pixels.
constexpr int kViewColumns = kFrameColumns / 2, kViewRows = kFrameRows / 2;
// Tracking, coarse (a quarter of the pixels each way) to fine (a half).
constexpr int kLevels = 2;
constexpr int kLevelStride[kLevels] = {4, 2};
constexpr int kLevelIterations[kLevels] = {5, 6};
constexpr double kMatchDistance[kLevels] = {0.10, 0.05};  // metres
constexpr double kMatchCosine = 0.707;                     // normals within 45 degrees
// Neighbouring points further apart are on two surfaces, not one.
constexpr double kEdgeJump = 0.05;
constexpr int kFrameNormalStep = 2;
// Tracking smooths the frame's depth over kSmoothRadius pixels each way,
// among readings within kEdgeJump of the pixel's own (an edge stays).
constexpr int kSmoothRadius = 3;
// A frame counts as lost when too little of it matches the model where it
// lands on it (or too few points at all), or the motion found is more than
// a hand moves a sensor between two frames.
constexpr double kLeastMatched = 0.5;
constexpr int kLeastPoints = 1000;
constexpr double kLargestStep = 0.15;                // metres
constexpr double kLargestTurn = 15 * kPi / 180;     // radians
constexpr double kLargestResidual = 0.02;            // metres, root mean square
// A stride prime to kViewRows, which spreads a run of view rows.
constexpr int kViewRowStride = 97;
// Volumes of at most this many blocks find them in an array (64 MB at
// most), larger ones in a hash.
constexpr int64_t kDenseIndexBlocks = int64_t(1) << 24;
// Bands of rows each task sums on its own, added in order: the sums are the
// same whatever the thread count.
constexpr int kBands = 16;

struct Block {
    float sdf[kBlockVoxels];
    float weight[kBlockVoxels];
    uint8_t rgb[kBlockVoxels * 3];
};

struct Vec3 {
    double x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(Vec3 a) { return sqrt(dot(a, a)); }

Vec3 apply(const RigidPose& p, Vec3 v) {
    const double* r = p.rotation;
    return {r[0] * v.x + r[1] * v.y + r[2] * v.z + p.translation[0],
            r[3] * v.x + r[4] * v.y + r[5] * v.z + p.translation[1],
            r[6] * v.x + r[7] * v.y + r[8] * v.z + p.translation[2]};
}
Vec3 rotate(const RigidPose& p, Vec3 v) {
    const double* r = p.rotation;
    return {r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
            r[6] * v.x + r[7] * v.y + r[8] * v.z};
}
RigidPose compose(const RigidPose& a, const RigidPose& b) {  // a after b
    RigidPose c;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            c.rotation[3 * i + j] = a.rotation[3 * i] * b.rotation[j] + a.rotation[3 * i + 1] * b.rotation[3 + j] +
                                    a.rotation[3 * i + 2] * b.rotation[6 + j];
        }
    }
    const Vec3 t = apply(a, {b.translation[0], b.translation[1], b.translation[2]});
    c.translation[0] = t.x;
    c.translation[1] = t.y;
    c.translation[2] = t.z;
    return c;
}
RigidPose inverse(const RigidPose& p) {
    RigidPose q;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) q.rotation[3 * i + j] = p.rotation[3 * j + i];
    }
    const Vec3 t = rotate(q, {p.translation[0], p.translation[1], p.translation[2]});
    q.translation[0] = -t.x;
    q.translation[1] = -t.y;
    q.translation[2] = -t.z;
    return q;
}
const RigidPose kIdentity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};

// The small motion (rotation vector w, translation t) as a pose.
RigidPose exponential(const double* xi) {
    const Vec3 w = {xi[0], xi[1], xi[2]};
    const double angle = norm(w);
    RigidPose p = kIdentity;
    if (angle > 0) {
        const Vec3 k = (1 / angle) * w;
        const double c = cos(angle), s = sin(angle), v = 1 - c;
        const double m[9] = {c + k.x * k.x * v,       k.x * k.y * v - k.z * s, k.x * k.z * v + k.y * s,
                             k.y * k.x * v + k.z * s, c + k.y * k.y * v,       k.y * k.z * v - k.x * s,
                             k.z * k.x * v - k.y * s, k.z * k.y * v + k.x * s, c + k.z * k.z * v};
        memcpy(p.rotation, m, sizeof m);
    }
    p.translation[0] = xi[3];
    p.translation[1] = xi[4];
    p.translation[2] = xi[5];
    return p;
}

double turnBetween(const RigidPose& a, const RigidPose& b) {
    double trace = 0;  // of a^T b
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) trace += a.rotation[3 * k + i] * b.rotation[3 * k + i];
    }
    return acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2)));
}

}  // namespace

struct Fusion {
    VolumeSpec spec;
    CameraModel model;
    double truncation;
    double perVoxel;  // 1 / voxel edge
    int64_t voxels[3];  // per axis
    // Where each block is in `blocks`: an array over every block of the
    // volume where that is small (kDenseIndexBlocks), else a hash.
    std::vector<int32_t> dense;
    std::unordered_map<int64_t, int32_t> index;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<int64_t> keys;  // of blocks[k]
    RigidPose depthToColour;    // a depth-camera point in the colour camera's coordinates
    bool started = false;
    RigidPose depthPose;  // the last frame fused: depth camera to model
    // The model as the camera last saw it, for tracking: points and normals
    // in model coordinates (NaN where no surface), kViewRows x kViewColumns.
    std::vector<float> viewPoints, viewNormals;
    RigidPose viewPose;
    double trackingSeconds = 0, fusingSeconds = 0;
    int frames = 0;
    // Scratch, kept between frames.
    std::vector<float> framePoints, frameNormals;
    std::vector<double> smoothed;
    std::vector<int32_t> touched;
};

void FusionDeleter::operator()(Fusion* fusion) const { delete fusion; }

namespace {

int64_t blockKey(const Fusion& f, int64_t bx, int64_t by, int64_t bz) {
    const int64_t nx = (f.voxels[0] + kBlockSide - 1) / kBlockSide, ny = (f.voxels[1] + kBlockSide - 1) / kBlockSide;
    return (bz * ny + by) * nx + bx;
}

int32_t blockIndex(const Fusion& f, int64_t key) {
    if (!f.dense.empty()) return f.dense[key];
    const auto found = f.index.find(key);
    return found == f.index.end() ? -1 : found->second;
}

const Block* findBlock(const Fusion& f, int64_t key) {
    const int32_t at = blockIndex(f, key);
    return at < 0 ? nullptr : f.blocks[at].get();
}

// The voxel of a point in model coordinates, false outside the volume.
bool voxelOf(const Fusion& f, Vec3 p, int64_t* v) {
    const double c[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
        const double at = floor((c[i] - f.spec.origin[i]) * f.perVoxel);
        if (!(at >= 0 && at < f.voxels[i])) return false;
        v[i] = static_cast<int64_t>(at);
    }
    return true;
}

// A voxel's distance and weight, looked up with a block remembered between
// calls (most lookups stay within one block).
struct VoxelReader {
    const Fusion& f;
    int64_t cachedKey = -1;
    const Block* cached = nullptr;

    const Block* block(const int64_t* v) {
        const int64_t key = blockKey(f, v[0] / kBlockSide, v[1] / kBlockSide, v[2] / kBlockSide);
        if (key != cachedKey) {
            cachedKey = key;
            cached = findBlock(f, key);
        }
        return cached;
    }
    static int within(const int64_t* v) {
        return static_cast<int>(((v[2] % kBlockSide) * kBlockSide + v[1] % kBlockSide) * kBlockSide +
                                v[0] % kBlockSide);
    }
    // False where the voxel is outside the volume, not stored or never seen.
    bool read(const int64_t* v, float& sdf) {
        for (int i = 0; i < 3; ++i) {
            if (v[i] < 0 || v[i] >= f.voxels[i]) return false;
        }
        const Block* b = block(v);
        if (b == nullptr) return false;
        const int k = within(v);
        if (b->weight[k] <= 0) return false;
        sdf = b->sdf[k];
        return true;
    }
    // The distance at a point between voxel centres, trilinear; false
    // unless all eight neighbours were seen.
    bool sample(Vec3 p, float& sdf) {
        const double g[3] = {(p.x - f.spec.origin[0]) * f.perVoxel - 0.5, (p.y - f.spec.origin[1]) * f.perVoxel - 0.5,
                             (p.z - f.spec.origin[2]) * f.perVoxel - 0.5};
        int64_t base[3];
        double w[3];
        for (int i = 0; i < 3; ++i) {
            const double fl = floor(g[i]);
            base[i] = static_cast<int64_t>(fl);
            w[i] = g[i] - fl;
        }
        // Most samples have all eight neighbours in one block.
        if (base[0] >= 0 && base[1] >= 0 && base[2] >= 0 && base[0] + 1 < f.voxels[0] && base[1] + 1 < f.voxels[1] &&
            base[2] + 1 < f.voxels[2] && base[0] % kBlockSide < kBlockSide - 1 &&
            base[1] % kBlockSide < kBlockSide - 1 && base[2] % kBlockSide < kBlockSide - 1) {
            const Block* b = block(base);
            if (b == nullptr) return false;
            const int k = within(base);
            const int dx = 1, dy = kBlockSide, dz = kBlockSide * kBlockSide;
            const int at[8] = {k, k + dx, k + dy, k + dx + dy, k + dz, k + dx + dz, k + dy + dz, k + dx + dy + dz};
            double sum = 0;
            for (int corner = 0; corner < 8; ++corner) {
                if (b->weight[at[corner]] <= 0) return false;
                sum += b->sdf[at[corner]] * ((corner & 1) ? w[0] : 1 - w[0]) * (((corner >> 1) & 1) ? w[1] : 1 - w[1]) *
                       (((corner >> 2) & 1) ? w[2] : 1 - w[2]);
            }
            sdf = static_cast<float>(sum);
            return true;
        }
        double sum = 0;
        for (int corner = 0; corner < 8; ++corner) {
            const int64_t v[3] = {base[0] + (corner & 1), base[1] + ((corner >> 1) & 1), base[2] + ((corner >> 2) & 1)};
            float s;
            if (!read(v, s)) return false;
            sum += s * ((corner & 1) ? w[0] : 1 - w[0]) * (((corner >> 1) & 1) ? w[1] : 1 - w[1]) *
                   (((corner >> 2) & 1) ? w[2] : 1 - w[2]);
        }
        sdf = static_cast<float>(sum);
        return true;
    }
};

Vec3 pixelRay(const double* camera, double u, double v) { return {(u - camera[2]) / camera[0], (v - camera[3]) / camera[1], 1}; }

// --- Integration -----------------------------------------------------------

// The reading at a point between pixel centres, in metres: bilinear among
// the four around it where all four have a reading within a few
// centimetres of each other (on a surface seen at a slant the nearest
// pixel alone is off by its footprint), else the nearest pixel's; 0 where
// there is none.
double depthAt(const double* depth, double u, double v) {
    const double fu = floor(u), fv = floor(v);
    const long u0 = static_cast<long>(fu), v0 = static_cast<long>(fv);
    if (u0 >= 0 && v0 >= 0 && u0 + 1 < kFrameColumns && v0 + 1 < kFrameRows) {
        const double* row = depth + v0 * kFrameColumns + u0;
        const double a = row[0], b = row[1], c = row[kFrameColumns], d = row[kFrameColumns + 1];
        const double low = std::min({a, b, c, d}), high = std::max({a, b, c, d});
        if (low > 0 && high - low < 30) {
            const double wu = u - fu, wv = v - fv;
            return ((a * (1 - wu) + b * wu) * (1 - wv) + (c * (1 - wu) + d * wu) * wv) * kMetresPerMillimetre;
        }
    }
    const long nu = lround(u), nv = lround(v);
    if (nu < 0 || nu >= kFrameColumns || nv < 0 || nv >= kFrameRows) return 0;
    return depth[nv * kFrameColumns + nu] * kMetresPerMillimetre;
}

struct IntegrateJob {
    Fusion* f;
    const double* depth;
    const double* colour;
    RigidPose modelToDepth;
    int count;
};

void integrateTask(int task, void* context) {
    IntegrateJob& job = *static_cast<IntegrateJob*>(context);
    Fusion& f = *job.f;
    const int tasks = std::min(job.count, 64);
    const int from = static_cast<int>(static_cast<int64_t>(job.count) * task / tasks);
    const int to = static_cast<int>(static_cast<int64_t>(job.count) * (task + 1) / tasks);
    const double* dc = f.model.depth;
    const double* cc = f.model.colour;
    const int64_t nx = (f.voxels[0] + kBlockSide - 1) / kBlockSide, ny = (f.voxels[1] + kBlockSide - 1) / kBlockSide;
    for (int t = from; t < to; ++t) {
        const int32_t b = f.touched[t];
        Block& block = *f.blocks[b];
        const int64_t key = f.keys[b];
        const int64_t bx = key % nx, by = (key / nx) % ny, bz = key / (nx * ny);
        for (int k = 0; k < kBlockVoxels; ++k) {
            const int64_t vx = bx * kBlockSide + k % kBlockSide, vy = by * kBlockSide + (k / kBlockSide) % kBlockSide,
                          vz = bz * kBlockSide + k / (kBlockSide * kBlockSide);
            const Vec3 world = {f.spec.origin[0] + (vx + 0.5) * f.spec.voxel, f.spec.origin[1] + (vy + 0.5) * f.spec.voxel,
                                f.spec.origin[2] + (vz + 0.5) * f.spec.voxel};
            const Vec3 p = apply(job.modelToDepth, world);
            if (p.z <= 0) continue;
            const double reading = depthAt(job.depth, dc[0] * p.x / p.z + dc[2], dc[1] * p.y / p.z + dc[3]);
            if (!(reading >= kNearest && reading <= kFarthest)) continue;
            const double distance = reading - p.z;
            if (distance < -f.truncation) continue;
            const float sdf = static_cast<float>(std::min(1.0, distance / f.truncation));
            const float w = block.weight[k];
            block.sdf[k] = (block.sdf[k] * w + sdf) / (w + 1);
            block.weight[k] = std::min(w + 1, kMostWeight);
            if (job.colour == nullptr || fabs(distance) >= f.truncation) continue;
            const Vec3 c = apply(f.depthToColour, p);
            if (c.z <= 0) continue;
            const long cu = lround(cc[0] * c.x / c.z + cc[2]), cv = lround(cc[1] * c.y / c.z + cc[3]);
            if (cu < 0 || cu >= kFrameColumns || cv < 0 || cv >= kFrameRows) continue;
            for (int plane = 0; plane < 3; ++plane) {
                const double sample = colourSampleByte(job.colour[kColourPlanes * (cv * kFrameColumns + cu) + plane]);
                block.rgb[3 * k + plane] = static_cast<uint8_t>(lround((block.rgb[3 * k + plane] * w + sample) / (w + 1)));
            }
        }
    }
}

// Blocks within the distance band of every reading, made where missing;
// `touched` lists them (ascending), which the frame then updates.
bool allocateBlocks(Fusion& f, const double* depth, const RigidPose& depthPose) {
    std::vector<int64_t> wanted;
    const double* dc = f.model.depth;
    const Vec3 centre = {depthPose.translation[0], depthPose.translation[1], depthPose.translation[2]};
    const int64_t nx = (f.voxels[0] + kBlockSide - 1) / kBlockSide;
    (void)nx;
    // Every second pixel each way: a block is 8 voxels, far more than the
    // gap between the readings kept.
    for (int v = 0; v < kFrameRows; v += 2) {
        for (int u = 0; u < kFrameColumns; u += 2) {
            const double z = depth[v * kFrameColumns + u] * kMetresPerMillimetre;
            if (!(z >= kNearest && z <= kFarthest)) continue;
            const Vec3 p = apply(depthPose, z * pixelRay(dc, u, v));
            const Vec3 along = (1 / norm(p - centre)) * (p - centre);
            for (double s = -f.truncation; s <= f.truncation + 1e-9; s += f.truncation) {
                int64_t at[3];
                if (!voxelOf(f, p + s * along, at)) continue;
                wanted.push_back(blockKey(f, at[0] / kBlockSide, at[1] / kBlockSide, at[2] / kBlockSide));
            }
        }
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    f.touched.clear();
    const size_t most = static_cast<size_t>(kLargestVolumeBytes / blockBytes());
    for (int64_t key : wanted) {
        int32_t at = blockIndex(f, key);
        if (at < 0) {
            if (f.blocks.size() >= most) continue;  // the budget is spent: the rest stays unmodelled
            auto block = std::unique_ptr<Block>(new (std::nothrow) Block);
            if (block == nullptr) return false;
            memset(block.get(), 0, sizeof(Block));
            at = static_cast<int32_t>(f.blocks.size());
            if (!f.dense.empty()) {
                f.dense[key] = at;
            } else {
                f.index.emplace(key, at);
            }
            f.blocks.push_back(std::move(block));
            f.keys.push_back(key);
        }
        f.touched.push_back(at);
    }
    return true;
}

// --- The model as a camera sees it ----------------------------------------

struct ViewJob {
    Fusion* f;
    RigidPose pose;  // depth camera to model
};

// The view's intrinsics: the depth camera's at half the pixels.
void viewCamera(const Fusion& f, double* camera) {
    camera[0] = f.model.depth[0] / 2;
    camera[1] = f.model.depth[1] / 2;
    camera[2] = (f.model.depth[2] + 0.5) / 2 - 0.5;
    camera[3] = (f.model.depth[3] + 0.5) / 2 - 0.5;
}

// How far a ray at `p` (its direction's reciprocals `perDir`, 0 for none)
// goes to leave the block holding voxel `v` (or, outside the volume, one
// block's edge), and a little further.
double blockExit(const Fusion& f, Vec3 p, const double* perDir, const int64_t* v) {
    const double side = kBlockSide * f.spec.voxel;
    if (v[0] < 0) return side;
    const double at[3] = {p.x, p.y, p.z};
    double exit = side;
    for (int i = 0; i < 3; ++i) {
        if (perDir[i] == 0) continue;
        const double low = f.spec.origin[i] + static_cast<double>(v[i] / kBlockSide) * side;
        const double wall = perDir[i] > 0 ? low + side : low;
        exit = std::min(exit, (wall - at[i]) * perDir[i]);
    }
    return std::max(exit, 0.0) + f.spec.voxel / 4;
}

void viewTask(int task, void* context) {
    ViewJob& job = *static_cast<ViewJob*>(context);
    // Rows cost unlike amounts (near floors, far walls): each thread's run
    // of tasks takes rows spread over the whole view.
    const int row = static_cast<int>((static_cast<int64_t>(task) * kViewRowStride) % kViewRows);
    Fusion& f = *job.f;
    VoxelReader reader{f};
    double camera[4];
    viewCamera(f, camera);
    const Vec3 origin = {job.pose.translation[0], job.pose.translation[1], job.pose.translation[2]};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int u = 0; u < kViewColumns; ++u) {
        float* point = &f.viewPoints[3 * (row * kViewColumns + u)];
        float* normal = &f.viewNormals[3 * (row * kViewColumns + u)];
        point[0] = point[1] = point[2] = normal[0] = normal[1] = normal[2] = nan;
        const Vec3 ray = pixelRay(camera, u, row);
        const Vec3 dir = (1 / norm(ray)) * rotate(job.pose, ray);
        const double perDir[3] = {dir.x != 0 ? 1 / dir.x : 0, dir.y != 0 ? 1 / dir.y : 0, dir.z != 0 ? 1 / dir.z : 0};
        double t = kNearest, previousT = -1;
        float previous = 0;
        while (t < kFarthest * 1.2) {
            const Vec3 p = origin + t * dir;
            int64_t v[3];
            if (!voxelOf(f, p, v)) v[0] = -1;
            if (v[0] < 0 || reader.block(v) == nullptr) {
                // No surface in this block: on to where the ray leaves it.
                previousT = -1;
                t += blockExit(f, p, perDir, v);
                continue;
            }
            float sdf;
            // Far from a surface the nearest voxel tells the step; near
            // one the trilinear value places the crossing.
            if (reader.read(v, sdf) && sdf > 0.5f) {
                previous = sdf;
                previousT = t;
                t += std::max(f.spec.voxel, 0.8 * sdf * f.truncation);
                continue;
            }
            if (!reader.sample(p, sdf)) {
                previousT = -1;
                t += f.spec.voxel;
                continue;
            }
            // The crossing between two trilinear values: the one before
            // it taken again so where it was read from the nearest voxel.
            float before;
            if (previousT >= 0 && previous > 0 && sdf <= 0 && reader.sample(origin + previousT * dir, before) &&
                before > 0) {
                previous = before;
            }
            if (previousT >= 0 && previous > 0 && sdf <= 0) {
                const double hit = previousT + (t - previousT) * previous / (previous - sdf);
                const Vec3 h = origin + hit * dir;
                point[0] = static_cast<float>(h.x), point[1] = static_cast<float>(h.y), point[2] = static_cast<float>(h.z);
                // The normal: the distance's gradient, over the voxels around.
                const double e = f.spec.voxel;
                float sx0, sx1, sy0, sy1, sz0, sz1;
                if (reader.sample(h + Vec3{e, 0, 0}, sx1) && reader.sample(h - Vec3{e, 0, 0}, sx0) &&
                    reader.sample(h + Vec3{0, e, 0}, sy1) && reader.sample(h - Vec3{0, e, 0}, sy0) &&
                    reader.sample(h + Vec3{0, 0, e}, sz1) && reader.sample(h - Vec3{0, 0, e}, sz0)) {
                    const Vec3 g = {sx1 - sx0, sy1 - sy0, sz1 - sz0};
                    const double length = norm(g);
                    if (length > 0) {
                        normal[0] = static_cast<float>(g.x / length), normal[1] = static_cast<float>(g.y / length),
                        normal[2] = static_cast<float>(g.z / length);
                    }
                }
                break;
            }
            if (previousT >= 0 && previous < 0 && sdf > 0) break;  // left a surface from behind
            previous = sdf;
            previousT = t;
            t += std::max(f.spec.voxel, 0.8 * sdf * f.truncation);
        }
    }
}

// Normals of a grid of points from their neighbours `step` to the right
// and below,
// turned toward the camera (-z in its coordinates, the view direction
// `toward` in the points'); NaN at edges (neighbours more than kEdgeJump
// apart) and where a neighbour is missing.
void gridNormals(const std::vector<float>& points, int columns, int rows, int step, Vec3 toward,
                 std::vector<float>& normals) {
    normals.assign(points.size(), std::numeric_limits<float>::quiet_NaN());
    for (int r = 0; r + step < rows; ++r) {
        for (int c = 0; c + step < columns; ++c) {
            const float* p = &points[3 * (r * columns + c)];
            const float* right = p + 3 * step;
            const float* down = p + 3 * step * columns;
            if (std::isnan(p[2]) || std::isnan(right[2]) || std::isnan(down[2])) continue;
            const Vec3 a = {right[0] - p[0], right[1] - p[1], right[2] - p[2]};
            const Vec3 b = {down[0] - p[0], down[1] - p[1], down[2] - p[2]};
            if (norm(a) > step * kEdgeJump || norm(b) > step * kEdgeJump) continue;  // an edge is no surface
            Vec3 n = cross(b, a);
            const double length = norm(n);
            if (length == 0) continue;
            n = (1 / length) * n;
            if (dot(n, toward) > 0) n = -1 * n;
            float* out = &normals[3 * (r * columns + c)];
            out[0] = static_cast<float>(n.x), out[1] = static_cast<float>(n.y), out[2] = static_cast<float>(n.z);
        }
    }
}

void renderView(Fusion& f, const RigidPose& pose) {
    f.viewPoints.assign(3 * kViewRows * kViewColumns, 0);
    f.viewNormals.assign(3 * kViewRows * kViewColumns, 0);
    ViewJob job{&f, pose};
    runTasks(kViewRows, viewTask, &job);
    f.viewPose = pose;
}

// --- Tracking ----------------------------------------------------------------

struct SmoothJob {
    const double* depth;
    double* smoothed;
};

void smoothRow(int v, void* context) {
    const SmoothJob& job = *static_cast<SmoothJob*>(context);
    const double jump = kEdgeJump / kMetresPerMillimetre;
    for (int u = 0; u < kFrameColumns; ++u) {
        const double centre = job.depth[v * kFrameColumns + u];
        double sum = 0;
        int n = 0;
        for (int dv = -kSmoothRadius; dv <= kSmoothRadius && centre > 0; ++dv) {
            const int r = v + dv;
            if (r < 0 || r >= kFrameRows) continue;
            for (int du = -kSmoothRadius; du <= kSmoothRadius; ++du) {
                const int c = u + du;
                if (c < 0 || c >= kFrameColumns) continue;
                const double d = job.depth[r * kFrameColumns + c];
                if (d > 0 && fabs(d - centre) < jump) sum += d, ++n;
            }
        }
        job.smoothed[v * kFrameColumns + u] = n > 0 ? sum / n : 0;
    }
}

// The frame's points and normals (depth camera coordinates) at a stride.
void framePoints(Fusion& f, const double* depth, int stride) {
    const int columns = kFrameColumns / stride, rows = kFrameRows / stride;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    f.framePoints.assign(3 * columns * rows, nan);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const double z = depth[(r * stride) * kFrameColumns + c * stride] * kMetresPerMillimetre;
            if (!(z >= kNearest && z <= kFarthest)) continue;
            const Vec3 p = z * pixelRay(f.model.depth, c * stride, r * stride);
            float* out = &f.framePoints[3 * (r * columns + c)];
            out[0] = static_cast<float>(p.x), out[1] = static_cast<float>(p.y), out[2] = static_cast<float>(p.z);
        }
    }
    gridNormals(f.framePoints, columns, rows, kFrameNormalStep, {0, 0, 1}, f.frameNormals);
}

struct Sums {
    double a[21];  // the normal equations' upper triangle, row by row
    double b[6];
    double squares;
    int matched;
    int eligible;  // frame points that landed on the model
};

struct IcpJob {
    Fusion* f;
    RigidPose estimate;
    RigidPose modelToView;
    int columns, rows;
    double matchDistance;
    Sums bands[kBands];
};

void icpTask(int band, void* context) {
    IcpJob& job = *static_cast<IcpJob*>(context);
    const Fusion& f = *job.f;
    Sums& s = job.bands[band];
    memset(&s, 0, sizeof s);
    double camera[4];
    viewCamera(f, camera);
    const int from = job.rows * band / kBands, to = job.rows * (band + 1) / kBands;
    for (int r = from; r < to; ++r) {
        for (int c = 0; c < job.columns; ++c) {
            const float* sp = &f.framePoints[3 * (r * job.columns + c)];
            const float* sn = &f.frameNormals[3 * (r * job.columns + c)];
            if (std::isnan(sn[0])) continue;
            const Vec3 p = apply(job.estimate, {sp[0], sp[1], sp[2]});
            const Vec3 n = rotate(job.estimate, {sn[0], sn[1], sn[2]});
            const Vec3 inView = apply(job.modelToView, p);
            if (inView.z <= 0) continue;
            const long u = lround(camera[0] * inView.x / inView.z + camera[2]);
            const long v = lround(camera[1] * inView.y / inView.z + camera[3]);
            if (u < 0 || u >= kViewColumns || v < 0 || v >= kViewRows) continue;
            const float* mp = &f.viewPoints[3 * (v * kViewColumns + u)];
            const float* mn = &f.viewNormals[3 * (v * kViewColumns + u)];
            if (std::isnan(mn[0])) continue;
            ++s.eligible;
            const Vec3 q = {mp[0], mp[1], mp[2]}, m = {mn[0], mn[1], mn[2]};
            if (norm(p - q) > job.matchDistance || dot(n, m) < kMatchCosine) continue;
            const double residual = dot(m, p - q);
            const Vec3 w = cross(p, m);
            const double j[6] = {w.x, w.y, w.z, m.x, m.y, m.z};
            int k = 0;
            for (int a = 0; a < 6; ++a) {
                for (int b = a; b < 6; ++b) s.a[k++] += j[a] * j[b];
                s.b[a] -= j[a] * residual;
            }
            s.squares += residual * residual;
            ++s.matched;
        }
    }
}

// Solves the 6 x 6 normal equations (upper triangle given) by Cholesky;
// false when they are not positive definite (too little constrains the
// motion).
bool solve6(const double* upper, const double* b, double* x) {
    double m[6][6], l[6][6] = {};
    int k = 0;
    for (int i = 0; i < 6; ++i) {
        for (int j = i; j < 6; ++j) m[i][j] = m[j][i] = upper[k++];
    }
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = m[i][j];
            for (int p = 0; p < j; ++p) sum -= l[i][p] * l[j][p];
            if (i == j) {
                if (!(sum > 1e-12)) return false;
                l[i][i] = sqrt(sum);
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    }
    double y[6];
    for (int i = 0; i < 6; ++i) {
        double sum = b[i];
        for (int p = 0; p < i; ++p) sum -= l[i][p] * y[p];
        y[i] = sum / l[i][i];
    }
    for (int i = 5; i >= 0; --i) {
        double sum = y[i];
        for (int p = i + 1; p < 6; ++p) sum -= l[p][i] * x[p];
        x[i] = sum / l[i][i];
    }
    return true;
}

// The depth camera's pose for this frame against the model view; false
// when the frame cannot be followed.
bool trackFrame(Fusion& f, const double* rawDepth, RigidPose& pose) {
    f.smoothed.resize(kFramePixels);
    SmoothJob smoothing{rawDepth, f.smoothed.data()};
    runTasks(kFrameRows, smoothRow, &smoothing);
    const double* depth = f.smoothed.data();
    RigidPose estimate = f.depthPose;
    const RigidPose modelToView = inverse(f.viewPose);
    int matched = 0, eligible = 0;
    double squares = 0;
    for (int level = 0; level < kLevels; ++level) {
        framePoints(f, depth, kLevelStride[level]);
        IcpJob job;
        job.f = &f;
        job.modelToView = modelToView;
        job.columns = kFrameColumns / kLevelStride[level];
        job.rows = kFrameRows / kLevelStride[level];
        job.matchDistance = kMatchDistance[level];
        for (int iteration = 0; iteration < kLevelIterations[level]; ++iteration) {
            job.estimate = estimate;
            runTasks(kBands, icpTask, &job);
            Sums total = {};
            for (const Sums& s : job.bands) {
                for (int k = 0; k < 21; ++k) total.a[k] += s.a[k];
                for (int k = 0; k < 6; ++k) total.b[k] += s.b[k];
                total.squares += s.squares;
                total.matched += s.matched;
                total.eligible += s.eligible;
            }
            double xi[6];
            if (total.matched < 6 || !solve6(total.a, total.b, xi)) return false;
            estimate = compose(exponential(xi), estimate);
            matched = total.matched;
            eligible = total.eligible;
            squares = total.squares;
        }
    }
    const Vec3 step = {estimate.translation[0] - f.depthPose.translation[0],
                       estimate.translation[1] - f.depthPose.translation[1],
                       estimate.translation[2] - f.depthPose.translation[2]};
    if (matched < kLeastPoints || matched < kLeastMatched * eligible || sqrt(squares / matched) > kLargestResidual ||
        norm(step) > kLargestStep || turnBetween(estimate, f.depthPose) > kLargestTurn) {
        return false;
    }
    pose = estimate;
    return true;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

size_t blockBytes() { return sizeof(Block); }

const char* volumeSpecProblem(const VolumeSpec& spec) {
    if (!(spec.voxel > 0) || !isfinite(spec.voxel)) return "the voxel edge must be a positive number of metres";
    for (int i = 0; i < 3; ++i) {
        if (!(spec.size[i] > 0) || !isfinite(spec.size[i]) || !isfinite(spec.origin[i])) {
            return "the volume's size must be three positive numbers of metres, its origin three finite numbers";
        }
        if (spec.size[i] / spec.voxel > 1 << 20) return "the volume holds more than 2^20 voxels along an axis";
    }
    // Surfaces seen from the cameras fill at most a band a block thick
    // along each of the volume's faces and through it: the largest share
    // of blocks a scan stores, for a room or an object alike.
    const double blocks[3] = {ceil(spec.size[0] / spec.voxel / kBlockSide), ceil(spec.size[1] / spec.voxel / kBlockSide),
                              ceil(spec.size[2] / spec.voxel / kBlockSide)};
    const double surfaceBlocks = 2 * (blocks[0] * blocks[1] + blocks[1] * blocks[2] + blocks[0] * blocks[2]) * 2;
    if (std::min(surfaceBlocks, blocks[0] * blocks[1] * blocks[2]) * sizeof(Block) > kLargestVolumeBytes) {
        return "the volume is too large for this host at that voxel edge: use larger voxels or a smaller volume";
    }
    return nullptr;
}

FusionHandle startFusion(const VolumeSpec& spec, const CameraModel& model) {
    if (volumeSpecProblem(spec) != nullptr) return nullptr;
    FusionHandle f(new (std::nothrow) Fusion);
    if (f == nullptr) return nullptr;
    f->spec = spec;
    f->model = model;
    f->truncation = kTruncationVoxels * spec.voxel;
    f->perVoxel = 1 / spec.voxel;
    for (int i = 0; i < 3; ++i) f->voxels[i] = static_cast<int64_t>(ceil(spec.size[i] / spec.voxel - 1e-9));
    int64_t blocks = 1;
    for (int i = 0; i < 3; ++i) blocks *= (f->voxels[i] + kBlockSide - 1) / kBlockSide;
    if (blocks <= kDenseIndexBlocks) f->dense.assign(static_cast<size_t>(blocks), -1);
    // The model's rotation is column-major.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) f->depthToColour.rotation[3 * i + j] = model.rotation[3 * j + i];
        f->depthToColour.translation[i] = model.translation[i];
    }
    return f;
}

bool fuseFrame(Fusion& f, const double* depth, const double* colour, const RigidPose* givenPose,
               FrameOutcome& outcome) {
    try {
        outcome = FrameOutcome{false, false, kIdentity};
        const RigidPose colourToDepth = inverse(f.depthToColour);
        const Clock::time_point started = Clock::now();
        RigidPose pose;
        // The depth camera's pose is the colour camera's after the depth
        // camera's place in it.
        if (givenPose != nullptr) {
            pose = compose(*givenPose, f.depthToColour);
        } else if (!f.started) {
            pose = f.depthToColour;  // the model's coordinates are the first colour camera's
        } else if (!trackFrame(f, depth, pose)) {
            outcome.lost = true;
            f.trackingSeconds += secondsSince(started);
            ++f.frames;
            return true;
        }
        f.trackingSeconds += secondsSince(started);
        const Clock::time_point fusing = Clock::now();
        if (!allocateBlocks(f, depth, pose)) return false;
        IntegrateJob job{&f, depth, colour, inverse(pose), static_cast<int>(f.touched.size())};
        if (job.count > 0) runTasks(std::min(job.count, 64), integrateTask, &job);
        renderView(f, pose);
        f.fusingSeconds += secondsSince(fusing);
        ++f.frames;
        f.started = true;
        f.depthPose = pose;
        outcome.fused = true;
        outcome.colourPose = compose(pose, colourToDepth);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void fusionSeconds(const Fusion& f, double& tracking, double& fusing) {
    tracking = f.frames > 0 ? f.trackingSeconds / f.frames : 0;
    fusing = f.frames > 0 ? f.fusingSeconds / f.frames : 0;
}

namespace {

// The six tetrahedra of a cube around its diagonal from corner 0 to 7
// (corner bits: 1 x, 2 y, 4 z): each path along the three axes in one
// order.  Neighbouring cubes cut their shared faces alike, so the surface
// closes.
const int kTetrahedra[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};

struct MeshBuilder {
    const Fusion& f;
    std::vector<double>& vertices;
    std::vector<uint8_t>& colours;
    std::vector<uint32_t>& faces;
    std::unordered_map<int64_t, uint32_t> onEdge;  // edge key -> vertex

    // A corner's voxel: distance, colour.
    struct Corner {
        int64_t v[3];
        float sdf;
        const uint8_t* rgb;
    };

    int64_t linear(const int64_t* v) const { return (v[2] * f.voxels[1] + v[1]) * f.voxels[0] + v[0]; }

    uint32_t vertexOn(const Corner& a, const Corner& b) {
        // Edges run from a corner to one that is no lower on any axis.
        const Corner& low = linear(a.v) < linear(b.v) ? a : b;
        const Corner& high = &low == &a ? b : a;
        const int mask = static_cast<int>((high.v[0] - low.v[0]) | ((high.v[1] - low.v[1]) << 1) |
                                          ((high.v[2] - low.v[2]) << 2));
        // A corner exactly on the surface is one vertex whichever edge
        // reaches it (mask 0: the corner itself).
        const int64_t key = low.sdf == 0    ? linear(low.v) * 8
                            : high.sdf == 0 ? linear(high.v) * 8
                                            : linear(low.v) * 8 + mask;
        const auto found = onEdge.find(key);
        if (found != onEdge.end()) return found->second;
        const double t = low.sdf / (low.sdf - high.sdf);
        const uint32_t n = static_cast<uint32_t>(vertices.size() / 3);
        for (int i = 0; i < 3; ++i) {
            const double l = low.v[i] + 0.5, h = high.v[i] + 0.5;
            vertices.push_back(f.spec.origin[i] + (l + t * (h - l)) * f.spec.voxel);
            colours.push_back(static_cast<uint8_t>(lround(low.rgb[i] + t * (high.rgb[i] - low.rgb[i]))));
        }
        onEdge.emplace(key, n);
        return n;
    }

    void triangle(uint32_t a, uint32_t b, uint32_t c, Vec3 outward) {
        if (a == b || b == c || a == c) return;  // a corner exactly on the surface
        const Vec3 pa = {vertices[3 * a], vertices[3 * a + 1], vertices[3 * a + 2]};
        const Vec3 pb = {vertices[3 * b], vertices[3 * b + 1], vertices[3 * b + 2]};
        const Vec3 pc = {vertices[3 * c], vertices[3 * c + 1], vertices[3 * c + 2]};
        if (dot(cross(pb - pa, pc - pa), outward) < 0) std::swap(b, c);
        faces.push_back(a);
        faces.push_back(b);
        faces.push_back(c);
    }

    void tetrahedron(const Corner* c) {
        int inside[4], outside[4], ni = 0, no = 0;
        for (int k = 0; k < 4; ++k) (c[k].sdf < 0 ? inside[ni++] : outside[no++]) = k;
        if (ni == 0 || no == 0) return;
        Vec3 in = {0, 0, 0}, out = {0, 0, 0};
        for (int k = 0; k < ni; ++k) in = in + Vec3{double(c[inside[k]].v[0]), double(c[inside[k]].v[1]), double(c[inside[k]].v[2])};
        for (int k = 0; k < no; ++k) out = out + Vec3{double(c[outside[k]].v[0]), double(c[outside[k]].v[1]), double(c[outside[k]].v[2])};
        const Vec3 outward = (1.0 / no) * out - (1.0 / ni) * in;
        if (ni == 1 || no == 1) {
            const int apex = ni == 1 ? inside[0] : outside[0];
            const int* others = ni == 1 ? outside : inside;
            triangle(vertexOn(c[apex], c[others[0]]), vertexOn(c[apex], c[others[1]]), vertexOn(c[apex], c[others[2]]),
                     outward);
            return;
        }
        // Two and two: a quadrilateral around the tetrahedron's middle.
        const uint32_t a = vertexOn(c[inside[0]], c[outside[0]]), b = vertexOn(c[inside[0]], c[outside[1]]);
        const uint32_t d = vertexOn(c[inside[1]], c[outside[0]]), e = vertexOn(c[inside[1]], c[outside[1]]);
        triangle(a, b, e, outward);
        triangle(a, e, d, outward);
    }
};

}  // namespace

bool extractMesh(const Fusion& f, std::vector<double>& vertices, std::vector<uint8_t>& colours,
                 std::vector<uint32_t>& faces) {
    try {
        vertices.clear();
        colours.clear();
        faces.clear();
        MeshBuilder mesh{f, vertices, colours, faces, {}};
        std::vector<int64_t> order(f.keys);
        std::sort(order.begin(), order.end());
        const int64_t nx = (f.voxels[0] + kBlockSide - 1) / kBlockSide, ny = (f.voxels[1] + kBlockSide - 1) / kBlockSide;
        VoxelReader reader{f};
        for (int64_t key : order) {
            const int64_t base[3] = {(key % nx) * kBlockSide, ((key / nx) % ny) * kBlockSide, (key / (nx * ny)) * kBlockSide};
            for (int k = 0; k < kBlockVoxels; ++k) {
                const int64_t v0[3] = {base[0] + k % kBlockSide, base[1] + (k / kBlockSide) % kBlockSide,
                                       base[2] + k / (kBlockSide * kBlockSide)};
                MeshBuilder::Corner corner[8];
                bool seen = true, negative = false, positive = false;
                for (int c = 0; c < 8 && seen; ++c) {
                    corner[c].v[0] = v0[0] + (c & 1);
                    corner[c].v[1] = v0[1] + ((c >> 1) & 1);
                    corner[c].v[2] = v0[2] + ((c >> 2) & 1);
                    // A distance truncated to the band's edge (+-1) is no
                    // measure of where a surface is: between a +1 and a -1
                    // (behind an object's outline, say) there is none.
                    seen = reader.read(corner[c].v, corner[c].sdf) && fabs(corner[c].sdf) < 1;
                    if (!seen) break;
                    const Block* b = reader.block(corner[c].v);
                    corner[c].rgb = &b->rgb[3 * VoxelReader::within(corner[c].v)];
                    negative = negative || corner[c].sdf < 0;
                    positive = positive || corner[c].sdf >= 0;
                }
                if (!seen || !negative || !positive) continue;
                for (const int* tet : kTetrahedra) {
                    const MeshBuilder::Corner c4[4] = {corner[tet[0]], corner[tet[1]], corner[tet[2]], corner[tet[3]]};
                    mesh.tetrahedron(c4);
                }
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void quaternionFromRotation(const double* r, double* q) {
    const double trace = r[0] + r[4] + r[8];
    if (trace > 0) {
        const double s = 2 * sqrt(trace + 1);
        q[3] = s / 4, q[0] = (r[7] - r[5]) / s, q[1] = (r[2] - r[6]) / s, q[2] = (r[3] - r[1]) / s;
    } else if (r[0] > r[4] && r[0] > r[8]) {
        const double s = 2 * sqrt(1 + r[0] - r[4] - r[8]);
        q[3] = (r[7] - r[5]) / s, q[0] = s / 4, q[1] = (r[1] + r[3]) / s, q[2] = (r[2] + r[6]) / s;
    } else if (r[4] > r[8]) {
        const double s = 2 * sqrt(1 + r[4] - r[0] - r[8]);
        q[3] = (r[2] - r[6]) / s, q[0] = (r[1] + r[3]) / s, q[1] = s / 4, q[2] = (r[5] + r[7]) / s;
    } else {
        const double s = 2 * sqrt(1 + r[8] - r[0] - r[4]);
        q[3] = (r[3] - r[1]) / s, q[0] = (r[2] + r[6]) / s, q[1] = (r[5] + r[7]) / s, q[2] = s / 4;
    }
    if (q[3] < 0) {
        for (int i = 0; i < 4; ++i) q[i] = -q[i];
    }
}

void rotationFromQuaternion(const double* q, double* r) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    memcpy(r, m, sizeof m);
}
