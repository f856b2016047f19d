#include "integration.h"

#include <math.h>

#include <algorithm>
#include <new>

#include <cmath>

#include "colour_sample.h"
#include "depth_reading.h"
#include "parallel_tasks.h"

namespace {

// A voxel seen through (its reading lies more than the band behind it: the
// surface it held has gone, or was never there) keeps this share of its
// weight, so that what moved fades within a few frames instead of staying
// as a ghost for as long as its weight took to build.
constexpr float kSeenThroughShare = 0.1f;
// The pixels whose rays find the blocks a frame sees through: every eighth
// each way (a block is 8 voxels across, wider than the rays' gap).
constexpr int kSeenThroughStep = 8;

struct IntegrateJob {
    BlockVolume* volume;
    const CameraModel* model;
    RigidPose depthToColour;
    const double* depth;
    const double* colour;
    RigidPose modelToDepth;
    const std::vector<int32_t>* frameBlocks;
    int tasks;
};

// A colour sample into a voxel's running mean, in 1/kColourSteps of a
// level: (mean * n + sample) / (n + 1), rounded, over the n samples it has.
void addColour(Block& block, int k, const double* pixel) {
    const uint32_t n = block.colourWeight[k];
    for (int plane = 0; plane < 3; ++plane) {
        const uint32_t sample = colourSampleByte(pixel[plane]) * uint32_t(kColourSteps);
        block.rgb[3 * k + plane] = static_cast<uint16_t>((block.rgb[3 * k + plane] * n + sample + (n + 1) / 2) / (n + 1));
    }
    block.colourWeight[k] = static_cast<uint8_t>(std::min<uint32_t>(n + 1, kMostWeight));
}

void integrateTask(int task, void* context) {
    IntegrateJob& job = *static_cast<IntegrateJob*>(context);
    BlockVolume& volume = *job.volume;
    int from, to;
    taskShare(static_cast<int>(job.frameBlocks->size()), job.tasks, task, from, to);
    const double* dc = job.model->depth;
    const double* cc = job.model->colour;
    const float mostWeight = kMostWeight;
    for (int t = from; t < to; ++t) {
        const int32_t slot = (*job.frameBlocks)[static_cast<size_t>(t)];
        Block& block = *volume.blocks[static_cast<size_t>(slot)];
        // The block's first voxel once (a key's coordinates cost three
        // divisions), each voxel's from it.
        int64_t first[3];
        blockOfKey(volume, volume.keys[static_cast<size_t>(slot)], first);
        for (int i = 0; i < 3; ++i) first[i] *= kBlockSide;
        for (int k = 0; k < kBlockVoxels; ++k) {
            const int64_t voxel[3] = {first[0] + k % kBlockSide, first[1] + (k / kBlockSide) % kBlockSide,
                                      first[2] + k / (kBlockSide * kBlockSide)};
            const Vec3 p = transformPoint(job.modelToDepth, voxelCentre(volume, voxel));
            if (p.z <= 0) continue;
            double u, v;
            projectPoint(dc, p, u, v);
            const double reading = depthAt(job.depth, u, v);
            if (!usableReading(reading)) continue;
            const double distance = reading - p.z;
            if (distance < -volume.truncation) continue;
            const float sdf = static_cast<float>(std::min(1.0, distance / volume.truncation));
            const float w = block.weight[k];
            block.sdf[k] = (block.sdf[k] * w + sdf) / (w + 1);
            block.weight[k] = distance > volume.truncation ? (w + 1) * kSeenThroughShare : std::min(w + 1, mostWeight);
            // Colour only near the surface, where the reading measured it.
            if (job.colour == nullptr || fabs(distance) >= volume.truncation) continue;
            const Vec3 c = transformPoint(job.depthToColour, p);
            if (c.z <= 0) continue;
            int column, row;
            projectPoint(cc, c, u, v);
            if (!nearestPixel(u, v, kFrameColumns, kFrameRows, column, row)) continue;
            addColour(block, k, &job.colour[kColourPlanes * (row * kFrameColumns + column)]);
        }
    }
}

// Blocks within the distance band of every reading, made where missing;
// `frameBlocks` lists their slots (ascending).  The readings that land
// outside a box are counted in `outside`.
void allocateFrameBlocks(BlockVolume& volume, const CameraModel& model, const double* depth,
                         const RigidPose& depthPose, std::vector<int32_t>& frameBlocks, int64_t& outside) {
    std::vector<int64_t> wanted;
    const Vec3 centre = poseOrigin(depthPose);
    // Blocks from every second pixel each way (a block is 8 voxels, far
    // more than the gap between the readings kept); a box's outside from
    // every pixel.
    const int step = volume.spec.boxed ? 1 : 2;
    for (int v = 0; v < kFrameRows; v += step) {
        for (int u = 0; u < kFrameColumns; u += step) {
            const double z = depth[v * kFrameColumns + u] * kMetresPerMillimetre;
            if (!usableReading(z)) continue;
            const Vec3 p = transformPoint(depthPose, z * pixelRay(model.depth, u, v));
            int64_t at[3];
            if (!voxelOf(volume, p, at)) ++outside;
            if (u % 2 != 0 || v % 2 != 0) continue;
            const Vec3 along = (1 / norm(p - centre)) * (p - centre);
            for (double s = -volume.truncation; s <= volume.truncation + 1e-9; s += volume.truncation) {
                if (voxelOf(volume, p + s * along, at)) wanted.push_back(blockKeyOfVoxel(volume, at));
            }
        }
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    frameBlocks.clear();
    for (int64_t key : wanted) {
        const int32_t slot = makeBlock(volume, key);
        if (slot >= 0) frameBlocks.push_back(slot);
    }
}

// The blocks, made already, that this frame's rays pass through on their
// way to their readings, short of the band: the space the frame sees as
// free.  Added to `frameBlocks` (ascending, each once), so that integration
// lowers the weight of what they hold there (a thing that moved away).
void addSeenThrough(const BlockVolume& volume, const CameraModel& model, const double* depth,
                    const RigidPose& depthPose, std::vector<int32_t>& frameBlocks) {
    const Vec3 origin = poseOrigin(depthPose);
    std::vector<int32_t> through;
    int64_t lastKey = -1;
    for (int v = kSeenThroughStep / 2; v < kFrameRows; v += kSeenThroughStep) {
        for (int u = kSeenThroughStep / 2; u < kFrameColumns; u += kSeenThroughStep) {
            const double z = depth[v * kFrameColumns + u] * kMetresPerMillimetre;
            if (!usableReading(z)) continue;
            const Vec3 ray = rotateVector(depthPose, pixelRay(model.depth, u, v));
            const double length = norm(ray);
            const Vec3 dir = (1 / length) * ray;
            double perDir[3];
            reciprocals(dir, perDir);
            const double end = z * length - volume.truncation;
            for (double t = 0; t < end;) {
                const Vec3 p = origin + t * dir;
                int64_t at[3];
                if (!voxelOf(volume, p, at)) {
                    t += kBlockSide * volume.spec.voxel;
                    continue;
                }
                const int64_t key = blockKeyOfVoxel(volume, at);
                if (key != lastKey) {
                    lastKey = key;
                    const int32_t slot = blockSlot(volume, key);
                    if (slot >= 0) through.push_back(slot);
                }
                t += blockExitDistance(volume, p, perDir, at);
            }
        }
    }
    if (through.empty()) return;
    through.insert(through.end(), frameBlocks.begin(), frameBlocks.end());
    std::sort(through.begin(), through.end());
    through.erase(std::unique(through.begin(), through.end()), through.end());
    frameBlocks.swap(through);
}

}  // namespace

int usableReadings(const double* depth) {
    int n = 0;
    for (int k = 0; k < kFramePixels; ++k) n += usableReading(depth[k] * kMetresPerMillimetre);
    return n;
}

bool integrateFrame(BlockVolume& volume, const CameraModel& model, const RigidPose& depthToColour,
                    const double* depth, const double* colour, const RigidPose& depthPose,
                    std::vector<int32_t>& frameBlocks, int64_t& outside) {
    try {
        allocateFrameBlocks(volume, model, depth, depthPose, frameBlocks, outside);
        addSeenThrough(volume, model, depth, depthPose, frameBlocks);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int count = static_cast<int>(frameBlocks.size());
    IntegrateJob job{&volume, &model, depthToColour, depth, colour, inversePose(depthPose), &frameBlocks, taskCount(count)};
    return count == 0 || runTasks(job.tasks, integrateTask, &job);
}
