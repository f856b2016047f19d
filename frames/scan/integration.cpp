#include "scan/integration.h"

#include <math.h>

#include <algorithm>
#include <new>

#include <cmath>

#include "geometry/colour_sample.h"
#include "geometry/depth_reading.h"
#include "support/parallel_tasks.h"

namespace {

// A voxel seen through (its reading lies more than the band behind it: the
// surface it held has gone, or was never there) keeps this share of its
// weight before the free space seen joins it, so that what moved fades
// within a frame or two instead of staying as a ghost for as long as its
// weight took to build.
constexpr float kSeenThroughShare = 0.1f;
// The pixels whose rays find the blocks a frame sees through: every eighth
// each way (a block is 8 voxels across, wider than the rays' gap).
constexpr int kSeenThroughStep = 8;

struct IntegrateJob {
    BlockVolume* volume;
    const CameraModel* model;
    RigidPose depthToColour;
    const double* depth;
    const uint8_t* smoothQuads;
    const uint8_t* colour;  // bytes, kColourPlanes a pixel; null for none
    RigidPose modelToDepth;
    const std::vector<int32_t>* frameBlocks;
    int tasks;
};

// Division by 1..kMostWeight + 1 as a multiply and a shift: q = x * m >> 32
// with m = ceil(2^32 / d) is exact while x * (m * d - 2^32) < 2^32, which
// holds for x < 2^32 / d; a running colour sum stays below
// 256 * kColourSteps * (kMostWeight + 2).
struct Reciprocals {
    uint64_t of[kMostWeight + 2];
};
constexpr Reciprocals makeReciprocals() {
    Reciprocals r{};
    for (uint64_t d = 1; d <= kMostWeight + 1; ++d) r.of[d] = ((uint64_t(1) << 32) + d - 1) / d;
    return r;
}
constexpr Reciprocals kReciprocals = makeReciprocals();
static_assert(uint64_t(256) * kColourSteps * (kMostWeight + 2) < (uint64_t(1) << 32) / (kMostWeight + 1),
              "a running colour sum divides exactly");

// A colour sample into a voxel's running mean, in 1/kColourSteps of a
// level: (mean * n + sample) / (n + 1), rounded, over the n samples it has.
void addColour(Block& block, int k, const uint8_t* pixel) {
    const uint32_t n = block.colourWeight[k];
    const uint64_t per = kReciprocals.of[n + 1];
    for (int plane = 0; plane < 3; ++plane) {
        const uint64_t sum = block.rgb[3 * k + plane] * n + pixel[plane] * uint32_t(kColourSteps) + (n + 1) / 2;
        block.rgb[3 * k + plane] = static_cast<uint16_t>((sum * per) >> 32);
    }
    block.colourWeight[k] = static_cast<uint8_t>(std::min<uint32_t>(n + 1, kMostWeight));
}

KORVANEL_SCAN_TASK void integrateTask(int task, void* context) {
    IntegrateJob& job = *static_cast<IntegrateJob*>(context);
    BlockVolume& volume = *job.volume;
    // A share of the list, in the order the blocks were made: blocks made
    // together lie together in the frame, so that a thread's reads of the
    // depth and the colour stay in its cache.
    const int count = static_cast<int>(job.frameBlocks->size());
    const double* dc = job.model->depth;
    const double* cc = job.model->colour;
    const float mostWeight = kMostWeight;
    const FloatLanes mostWeightLanes = FloatLanes{} + mostWeight;
    const DoubleLanes one = DoubleLanes{} + 1, half = DoubleLanes{} + 0.5;
    // Two floats a lane: the lanes' voxels' distances and weights as the
    // block holds them, side by side.
    typedef float PairLanes __attribute__((vector_size(2 * kLanes * sizeof(float)), aligned(alignof(float))));
    static_assert(sizeof(PairLanes) == kLanes * sizeof(Distance), "a lane's pair is one voxel's Distance");
    const double perTruncation = 1 / volume.truncation;
    // A step of one voxel along x, in the depth camera's coordinates: each
    // row of a block's voxels is its first voxel's centre moved on by it.
    const Vec3 along = rotateVector(job.modelToDepth, {volume.spec.voxel, 0, 0});
    // And in the colour camera's.
    const Vec3 colourAlong = rotateVector(job.depthToColour, along);
    int from, to;
    taskShare(count, job.tasks, task, from, to);
    for (int t = from; t < to; ++t) {
        const int32_t slot = (*job.frameBlocks)[static_cast<size_t>(t)];
        Block& block = *volume.blocks[static_cast<size_t>(slot)];
        // The block's first voxel once (a key's coordinates cost three
        // divisions), each row's from it.
        int64_t first[3];
        blockOfKey(volume, volume.keys[static_cast<size_t>(slot)], first);
        for (int i = 0; i < 3; ++i) first[i] *= kBlockSide;
        for (int row = 0; row < kBlockSide * kBlockSide; ++row) {
            const int64_t start[3] = {first[0], first[1] + row % kBlockSide, first[2] + row / kBlockSide};
            const Vec3 rowStart = transformPoint(job.modelToDepth, voxelCentre(volume, start));
            const Vec3 colourStart = transformPoint(job.depthToColour, rowStart);
            // The row's points and their depth pixels first, all eight at
            // once (the divisions overlap), then each voxel's reading.
            double pz[kBlockSide], pu[kBlockSide], pv[kBlockSide];
            for (int x = 0; x < kBlockSide; ++x) {
                const double step = x;
                const double px = rowStart.x + step * along.x, py = rowStart.y + step * along.y;
                pz[x] = rowStart.z + step * along.z;
                const double perZ = 1 / pz[x];
                pu[x] = dc[0] * px * perZ + dc[2];
                pv[x] = dc[1] * py * perZ + dc[3];
            }
            // Then the voxels' readings and updates kLanes at a time,
            // each lane as the voxel alone would be.
            static_assert(kBlockSide % kLanes == 0, "a row is whole sets of lanes");
            for (int x0 = 0; x0 < kBlockSide; x0 += kLanes) {
                double readings[kLanes];
                depthsAt(job.depth, job.smoothQuads, &pu[x0], &pv[x0], readings);
                DoubleLanes reading, z;
                memcpy(&reading, readings, sizeof reading);
                memcpy(&z, &pz[x0], sizeof z);
                const DoubleLanes distance = reading - z;
                const MaskLanes fused = (z > 0) & (reading >= kNearestReading) & (reading <= kFarthestReading) &
                                        (distance >= -volume.truncation);
                bool any = false;
                for (int k = 0; k < kLanes; ++k) any = any || fused[k] != 0;
                if (!any) continue;  // the voxels' memory left as it was
                // The lanes' distances and weights, side by side in the
                // block: each voxel's new pair where it fused, else its own.
                Distance* d = &block.distance[row * kBlockSide + x0];
                PairLanes pairs;
                memcpy(&pairs, d, sizeof pairs);
                const FloatLanes sdfWas = {pairs[0], pairs[2], pairs[4], pairs[6]};
                const FloatLanes weightWas = {pairs[1], pairs[3], pairs[5], pairs[7]};
                const DoubleLanes scaled = distance * perTruncation;
                const FloatLanes sdf = __builtin_convertvector(scaled < 1.0 ? scaled : one, FloatLanes);
                // Seen through: the weight the voxel had shrinks before this
                // sample joins it, so a surface that was there gives way at
                // once.
                const IntLanes through = __builtin_convertvector(distance > volume.truncation, IntLanes);
                const FloatLanes w = through ? weightWas * kSeenThroughShare : weightWas;
                const FloatLanes mean = (sdfWas * w + sdf) / (w + 1);
                const FloatLanes grown = w + 1;
                const IntLanes update = __builtin_convertvector(fused, IntLanes);
                const FloatLanes sdfNow = update ? mean : sdfWas;
                const FloatLanes weightNow = update ? (grown > mostWeight ? mostWeightLanes : grown) : weightWas;
                pairs = PairLanes{sdfNow[0], weightNow[0], sdfNow[1], weightNow[1],
                                  sdfNow[2], weightNow[2], sdfNow[3], weightNow[3]};
                memcpy(d, &pairs, sizeof pairs);
                if (job.colour == nullptr) continue;
                // Colour only near the surface, where the reading measured
                // it, from the colour camera's nearest pixel; the lanes'
                // places in the colour camera are found only where one is
                // near (about half the voxels a frame fuses lie in front of
                // the band).
                const MaskLanes band = fused & (distance < volume.truncation) & (distance > -volume.truncation);
                bool anyNear = false;
                for (int k = 0; k < kLanes; ++k) anyNear = anyNear || band[k] != 0;
                if (!anyNear) continue;
                DoubleLanes step;
                for (int k = 0; k < kLanes; ++k) step[k] = x0 + k;
                const DoubleLanes qx = colourStart.x + step * colourAlong.x, qy = colourStart.y + step * colourAlong.y;
                const DoubleLanes colourZ = colourStart.z + step * colourAlong.z;
                const DoubleLanes perColourZ = one / colourZ;
                const DoubleLanes u = cc[0] * qx * perColourZ + cc[2];
                const DoubleLanes v = cc[1] * qy * perColourZ + cc[3];
                const MaskLanes near = band & (colourZ > 0) & (u > -0.5) & (u < kFrameColumns - 0.5) & (v > -0.5) &
                                       (v < kFrameRows - 0.5);
                // Off the frame a place becomes 0 before it is rounded, so
                // that every lane's rounding is defined.
                const DoubleLanes zero = {};
                const IntLanes column = __builtin_convertvector((near ? u : zero) + half, IntLanes);
                const IntLanes line = __builtin_convertvector((near ? v : zero) + half, IntLanes);
                const IntLanes coloured =
                    __builtin_convertvector(near, IntLanes) & (column < kFrameColumns) & (line < kFrameRows);
                for (int k = 0; k < kLanes; ++k) {
                    if (!coloured[k]) continue;
                    addColour(block, row * kBlockSide + x0 + k,
                              &job.colour[kColourPlanes * (line[k] * kFrameColumns + column[k])]);
                }
            }
        }
    }
}

// Blocks are made within this share of the band either side of each
// reading: the casts and the mesh read the voxels within a voxel or two of
// a surface, and the band's outer parts are fused wherever a block made
// holds them.  Half a band makes a seventh fewer blocks than the whole.
constexpr double kMadeReachBands = 0.5;
// Bands of rows the blocks of a frame are found in, each on its own and
// joined in band order (runInBandOrder): the blocks made, and their slots,
// are the same whatever the thread count.
constexpr int kBlockBands = 16;
// Neighbouring readings mostly want the blocks their neighbours wanted: a
// band remembers this many keys (by their hash) and drops a key it holds.
constexpr int kRecentKeys = 256;

// What one band of rows found: the slots of blocks made already, the keys
// of blocks to make (either may repeat), and the readings outside a box.
struct BandBlocks {
    std::vector<int32_t> slots;
    std::vector<int64_t> missing;
    int64_t outside;
};

// A frame's work in bands of rows: finding its blocks, and those it sees
// through.
struct BandJob {
    const BlockVolume* volume;
    const CameraModel* model;
    const double* depth;
    RigidPose depthPose;
    BandBlocks* bands;
};

// A key first met in this band since the entry its hash picks last held
// another: false for one just seen.
bool firstOfRecent(int64_t* recent, int64_t key) {
    int64_t& entry = recent[tableStart(key, kRecentKeys)];
    if (entry == key) return false;
    entry = key;
    return true;
}

KORVANEL_SCAN_TASK void allocateBand(int band, void* context) {
    const BandJob& job = *static_cast<BandJob*>(context);
    const BlockVolume& volume = *job.volume;
    BandBlocks& found = job.bands[band];
    found.slots.clear();
    found.missing.clear();
    found.outside = 0;
    int64_t recent[kRecentKeys];
    for (int64_t& key : recent) key = -1;
    const Vec3 centre = poseOrigin(job.depthPose);
    // Blocks from every second pixel each way (a block is 8 voxels, far
    // more than the gap between the readings kept); a box's outside from
    // every pixel.
    const int step = volume.spec.boxed ? 1 : 2;
    const int from = kFrameRows * band / kBlockBands, to = kFrameRows * (band + 1) / kBlockBands;
    for (int v = from + (from % step); v < to; v += step) {
        for (int u = 0; u < kFrameColumns; u += step) {
            const double z = job.depth[v * kFrameColumns + u] * kMetresPerMillimetre;
            if (!usableReading(z)) continue;
            const Vec3 p = transformPoint(job.depthPose, z * pixelRay(job.model->depth, u, v));
            int64_t at[3];
            if (!voxelOf(volume, p, at)) ++found.outside;
            if (u % 2 != 0 || v % 2 != 0) continue;
            const Vec3 along = (1 / norm(p - centre)) * (p - centre);
            const double reach = kMadeReachBands * volume.truncation;
            // The reading's place and a reach either side, counted (a
            // float step may vanish beside the place it adds to).
            for (int side = -1; side <= 1; ++side) {
                if (!voxelOf(volume, p + (side * reach) * along, at)) continue;
                const int64_t key = blockKeyOfVoxel(volume, at);
                if (!firstOfRecent(recent, key)) continue;
                const int32_t slot = blockSlot(volume, key);
                if (slot >= 0) {
                    found.slots.push_back(slot);
                } else {
                    found.missing.push_back(key);
                }
            }
        }
    }
}

// The slots listed in `frameBlocks` (any order, repeats too), ascending and
// each once, through a mark a slot of the volume (`marks`, the caller's,
// left all clear): the lists run to thousands, most slots several times,
// and a sort of them took longer than a pass over the marks.  Throws
// std::bad_alloc when memory is short.
void orderSlots(const BlockVolume& volume, std::vector<uint8_t>& marks, std::vector<int32_t>& frameBlocks) {
    marks.resize(volume.blocks.size(), 0);
    for (const int32_t slot : frameBlocks) marks[static_cast<size_t>(slot)] = 1;
    // No more than were listed come back: the list's room holds them, and
    // nothing throws while marks are set.
    frameBlocks.clear();
    for (size_t slot = 0; slot < marks.size(); ++slot) {
        if (marks[slot] == 0) continue;
        marks[slot] = 0;
        frameBlocks.push_back(static_cast<int32_t>(slot));
    }
}

// One band's blocks joined to the frame's (in band order: a key two bands
// want is made once, by the first): those within the distance band of its
// readings, made where missing, their slots added to `frameBlocks`; the
// readings that landed outside a box added to `outside`.  Throws
// std::bad_alloc when memory is short.
void joinBandBlocks(BlockVolume& volume, const BandBlocks& band, std::vector<int32_t>& frameBlocks,
                    int64_t& outside) {
    outside += band.outside;
    frameBlocks.insert(frameBlocks.end(), band.slots.begin(), band.slots.end());
    for (const int64_t key : band.missing) {
        const int32_t slot = makeBlock(volume, key);
        if (slot >= 0) frameBlocks.push_back(slot);
    }
}

// The seen-through blocks of one band of the sparse rays.
KORVANEL_SCAN_TASK void seenThroughBand(int band, void* context) {
    const BandJob& job = *static_cast<BandJob*>(context);
    const BlockVolume& volume = *job.volume;
    std::vector<int32_t>& through = job.bands[band].slots;
    through.clear();
    const Vec3 origin = poseOrigin(job.depthPose);
    constexpr int kRays = kFrameRows / kSeenThroughStep;
    for (int r = kRays * band / kBlockBands; r < kRays * (band + 1) / kBlockBands; ++r) {
        const int v = kSeenThroughStep / 2 + r * kSeenThroughStep;
        int64_t lastKey = -1;
        for (int u = kSeenThroughStep / 2; u < kFrameColumns; u += kSeenThroughStep) {
            const double z = job.depth[v * kFrameColumns + u] * kMetresPerMillimetre;
            if (!usableReading(z)) continue;
            const Vec3 ray = rotateVector(job.depthPose, pixelRay(job.model->depth, u, v));
            const double length = norm(ray);
            const Vec3 dir = (1 / length) * ray;
            double perDir[3];
            reciprocals(dir, perDir);
            const double end = z * length - volume.truncation;
            int64_t steps = walkSteps(volume, end);
            for (double t = 0; t < end && steps-- > 0;) {
                const Vec3 p = origin + t * dir;
                int64_t at[3];
                if (!voxelOf(volume, p, at)) {
                    t += kBlockSide * volume.spec.voxel;
                    continue;
                }
                if (!groupMade(volume, groupKeyOfVoxel(volume, at))) {
                    t += cellExitDistance(volume, p, perDir, at, kGroupVoxels);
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
}

// The blocks, made already, that this frame's rays pass through on their
// way to their readings, short of the band: the space the frame sees as
// free.  Added to `frameBlocks` (ascending, each once), so that integration
// lowers the weight of what they hold there (a thing that moved away).
// Throws std::bad_alloc when memory is short.
void addSeenThrough(const BlockVolume& volume, const CameraModel& model, const double* depth,
                    const RigidPose& depthPose, std::vector<BandBlocks>& bands, std::vector<uint8_t>& marks,
                    std::vector<int32_t>& frameBlocks) {
    bands.resize(kBlockBands);
    BandJob job{&volume, &model, depth, depthPose, bands.data()};
    const size_t before = frameBlocks.size();
    const auto join = [&frameBlocks](const BandBlocks& band) {
        frameBlocks.insert(frameBlocks.end(), band.slots.begin(), band.slots.end());
    };
    if (!runInBandOrder(kBlockBands, seenThroughBand, &job, bands.data(), join)) throw std::bad_alloc();
    if (frameBlocks.size() == before) return;
    orderSlots(volume, marks, frameBlocks);
}

// What the voxels read from a frame, made once a pixel: the colour as
// bytes, the depth's smooth quads.
struct FramePixelsJob {
    const double* depth;
    const double* colour;  // null for none
    uint8_t* bytes;
    uint8_t* smooth;
};

KORVANEL_SCAN_TASK void framePixelsRow(int row, void* context) {
    const FramePixelsJob& job = *static_cast<FramePixelsJob*>(context);
    uint8_t* smooth = job.smooth + row * kFrameColumns;
    const double* pixel = job.depth + row * kFrameColumns;
    const int columns = row + 1 < kFrameRows ? kFrameColumns - 1 : 0;
    for (int u = 0; u < columns; ++u) smooth[u] = smoothQuad(pixel + u);
    for (int u = columns; u < kFrameColumns; ++u) smooth[u] = 0;
    if (job.colour == nullptr) return;
    const int from = row * kFrameColumns * kColourPlanes;
    colourSampleBytes(job.colour + from, kFrameColumns * kColourPlanes, job.bytes + from);
}

}  // namespace

bool integrateFrame(BlockVolume& volume, const CameraModel& model, const RigidPose& depthToColour,
                    const double* depth, const double* colour, const RigidPose& depthPose,
                    IntegrationScratch& scratch, int64_t& outside) {
    std::vector<int32_t>& frameBlocks = scratch.frameBlocks;
    try {
        std::vector<BandBlocks> bands(kBlockBands);
        scratch.smoothQuads.resize(kFramePixels);
        if (colour != nullptr) scratch.colourBytes.resize(kColourSamples);
        // The bands finding the frame's blocks only read the volume; the
        // frame's pixels are made alongside.  The blocks are made after.
        BandJob blocks{&volume, &model, depth, depthPose, bands.data()};
        FramePixelsJob pixels{depth, colour, scratch.colourBytes.data(), scratch.smoothQuads.data()};
        frameBlocks.clear();
        const auto join = [&](const BandBlocks& band) { joinBandBlocks(volume, band, frameBlocks, outside); };
        if (!runInBandOrder(kBlockBands, allocateBand, &blocks, bands.data(), join, kFrameRows, framePixelsRow,
                            &pixels)) {
            throw std::bad_alloc();
        }
        orderSlots(volume, scratch.slotMarks, frameBlocks);
        addSeenThrough(volume, model, depth, depthPose, bands, scratch.slotMarks, frameBlocks);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int count = static_cast<int>(frameBlocks.size());
    IntegrateJob job{&volume,
                     &model,
                     depthToColour,
                     depth,
                     scratch.smoothQuads.data(),
                     colour != nullptr ? scratch.colourBytes.data() : nullptr,
                     inversePose(depthPose),
                     &frameBlocks,
                     taskCount(count)};
    return count == 0 || runTasks(job.tasks, integrateTask, &job);
}
