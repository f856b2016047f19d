/* A truncated signed distance volume with colour, stored only where
 * surfaces are: blocks of 8^3 voxels, made as frames reach them and found
 * through an index over the volume's box.  The voxel layout, the block
 * grid and the reads of tracking, the model's view and the mesh. */
#ifndef KORVANEL_FRAMES_BLOCK_VOLUME_H
#define KORVANEL_FRAMES_BLOCK_VOLUME_H

#include <stddef.h>
#include <math.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "geometry/rigid_pose.h"

/* What a volume covers and how finely: a box `size` metres from `origin`
 * (its corner of least x, y, z), in voxels of `voxel` metres.  A volume
 * not `boxed` has no box of its own (openVolumeSpec): it reaches as far as
 * any scan goes. */
struct VolumeSpec {
    double voxel;
    double size[3];
    double origin[3];
    bool boxed = true;
};

/* Voxels along an axis at most: keys of voxels and of mesh edges then fit
 * in 64 bits with room to spare. */
constexpr int64_t kMostVoxelsAlong = int64_t(1) << 19;

/* The voxel edges a volume may have, in metres.  The least is the
 * sensor's depth step: it gives whole millimetres (and is noisier than
 * that even at its nearest), so finer voxels hold only its rounding, at
 * the cube of the blocks and the time a frame; 2^19 of them still span
 * its reach many times over.  The most makes a truncation band of four
 * as deep as a room. */
constexpr double kLeastVoxel = 0.001, kMostVoxel = 1;

/* A volume without a box of its own at voxels of `voxel` metres: as far as
 * kMostVoxelsAlong voxels reach, centred on the model's origin (5 km at
 * 1 cm), its blocks made wherever surfaces are seen, up to the budget.
 * Does not fail. */
VolumeSpec openVolumeSpec(double voxel);

/* Voxels a side of a block, and in a block. */
constexpr int kBlockSide = 8;
constexpr int kBlockVoxels = kBlockSide * kBlockSide * kBlockSide;
/* The distance band stored around a surface, in voxels. */
constexpr double kTruncationVoxels = 4;
/* A voxel's weights stop growing here, so that the model still follows a
 * scene that changes. */
constexpr int kMostWeight = 100;
/* Colour is kept in 1/kColourSteps of a level, finely enough that a mean
 * over kMostWeight samples still moves by each. */
constexpr int kColourSteps = 256;

/* A voxel's distance (in truncation bands, -1..1) beside its weight:
 * every read takes both, from one cache line. */
struct Distance {
    float sdf;
    float weight;
};

/* One block: per voxel the distance and its weight, the colour (red,
 * green, blue in 1/kColourSteps of a level) and how many colour samples
 * it averages (up to kMostWeight).  Aligned to a cache line, so that each
 * row of voxels along x is one line of distances. */
struct alignas(64) Block {
    Distance distance[kBlockVoxels];
    uint16_t rgb[3 * kBlockVoxels];
    uint8_t colourWeight[kBlockVoxels];
};

/* A table from keys (never negative) to slots: open addressing over a
 * power-of-two count of entries kept at most half full, each key found by
 * probing on from its hash (a lookup is a multiply and, mostly, one cache
 * line: the ray casts make one a block they pass).  Key -1 is an empty
 * entry.  The blocks of a volume without an array over its box are found
 * in one, the groups holding any block in another. */
struct KeyedSlot {
    int64_t key;
    int32_t slot;
};
struct KeyTable {
    std::vector<KeyedSlot> entries;
    size_t count = 0;  // keys put
};
constexpr size_t kLeastTableEntries = 4096;
inline size_t tableStart(int64_t key, size_t entries) {
    // Fibonacci hashing: the key's bits stirred into the high ones, whose
    // top bits pick the entry (neighbouring blocks land far apart).
    const uint64_t stirred = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(stirred >> 32) & (entries - 1);
}
/* The entries a table starts with to hold `keys` keys at most half full,
 * at least kLeastTableEntries.  Does not fail. */
size_t tableEntriesFor(size_t keys);
/* Empties `table`, at tableEntriesFor(keys) entries (it grows past that
 * count as keys are put); throws std::bad_alloc when memory is short. */
void startTable(KeyTable& table, size_t keys = 0);
/* The slot put with `key`, -1 where none was.  Reads only; does not fail. */
inline int32_t tableSlot(const KeyTable& table, int64_t key) {
    const size_t mask = table.entries.size() - 1;
    for (size_t at = tableStart(key, table.entries.size());; at = (at + 1) & mask) {
        const KeyedSlot& entry = table.entries[at];
        if (entry.key == key) return entry.slot;
        if (entry.key < 0) return -1;
    }
}
/* The slot put with `key` where the table holds it; else puts `key`
 * (never negative) with `slot`, the table first grown to twice its
 * entries (every key put in again) where it would be more than half full,
 * and gives -1.  Throws std::bad_alloc when memory is short, the table
 * left as it was. */
int32_t tableSlotOrPut(KeyTable& table, int64_t key, int32_t slot);

struct BlockVolume {
    VolumeSpec spec;
    double truncation;    // metres
    double perVoxel;      // 1 / voxel edge
    int64_t voxels[3];    // along each axis
    double voxelsAlong[3];  // the same as doubles, for the bounds of points
    int64_t blocksAlong[3];
    // The slot in `blocks` of each block of the box, -1 where none was
    // made: an array over the whole box where that is small
    // (denseIndexBlocks), else a table of the blocks made.
    std::vector<int32_t> slotOfBlock;
    KeyTable slotOfKey;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<int64_t> keys;  // of blocks[slot]
    // The groups of kGroupBlocks^3 blocks holding any block made, each
    // put with slot 0.
    int64_t groupsAlong[3];
    KeyTable groups;
    size_t mostBlocks;          // the budget
    bool full = false;          // a block was wanted beyond the budget
};

/* Bytes one block takes, and a voxel. */
size_t blockBytes();

/* Volumes of at most this many blocks find them in an array over the box,
 * larger ones in a hash.  The tests choose: setDenseIndexBlocks(0) puts
 * every volume in a hash, a negative count restores the default. */
int64_t denseIndexBlocks();
void setDenseIndexBlocks(int64_t blocks);

/* The bytes a volume may hold in blocks: a quarter of what the host can
 * give this process (its free address space, its physical memory), the
 * rest left for the mesh and the host.  Does not block. */
double volumeBudgetBytes();

/* Why a volume spec cannot be used (its values: a voxel edge from
 * kLeastVoxel to kMostVoxel, a box of finite size and place; a box whose
 * blocks near surfaces could outgrow `budgetBytes`; a budget too small for
 * a frame's blocks), or null when it can.  Does not fail. */
const char* volumeSpecProblem(const VolumeSpec& spec, double budgetBytes);

/* Sets up an empty volume over a usable spec with a budget of
 * `budgetBytes`; false when memory is short (the volume is then empty). */
bool startVolume(BlockVolume& volume, const VolumeSpec& spec, double budgetBytes);

/* A block's key from its coordinates on the block grid, and back. */
inline int64_t blockKey(const BlockVolume& v, int64_t bx, int64_t by, int64_t bz) {
    return (bz * v.blocksAlong[1] + by) * v.blocksAlong[0] + bx;
}
inline void blockOfKey(const BlockVolume& v, int64_t key, int64_t* block) {
    block[0] = key % v.blocksAlong[0];
    block[1] = (key / v.blocksAlong[0]) % v.blocksAlong[1];
    block[2] = key / (v.blocksAlong[0] * v.blocksAlong[1]);
}
/* A voxel coordinate (inside the box: never negative) on the block grid,
 * and within its block: a shift and a mask, where a signed division
 * would cost a correction for negatives on every voxel the casts read. */
static_assert((kBlockSide & (kBlockSide - 1)) == 0, "a block's side is a power of two");
inline int64_t blockAlong(int64_t voxel) { return static_cast<int64_t>(static_cast<uint64_t>(voxel) / kBlockSide); }
inline int64_t placeAlong(int64_t voxel) { return static_cast<int64_t>(static_cast<uint64_t>(voxel) % kBlockSide); }
/* The key of the block holding a voxel inside the box, and the voxel's
 * place in it. */
inline int64_t blockKeyOfVoxel(const BlockVolume& v, const int64_t* voxel) {
    return blockKey(v, blockAlong(voxel[0]), blockAlong(voxel[1]), blockAlong(voxel[2]));
}
inline int voxelInBlock(const int64_t* voxel) {
    return static_cast<int>((placeAlong(voxel[2]) * kBlockSide + placeAlong(voxel[1])) * kBlockSide +
                            placeAlong(voxel[0]));
}
/* Blocks are known too by their group, a cube of kGroupBlocks^3: a walk
 * through the space in front of the surfaces (what a frame sees through)
 * passes a group without a block in one step instead of one a block. */
constexpr int64_t kGroupBlocks = 4;
constexpr int64_t kGroupVoxels = kGroupBlocks * kBlockSide;
inline int64_t groupKeyOfVoxel(const BlockVolume& v, const int64_t* voxel) {
    const auto along = [](int64_t at) { return static_cast<int64_t>(static_cast<uint64_t>(at) / kGroupVoxels); };
    return (along(voxel[2]) * v.groupsAlong[1] + along(voxel[1])) * v.groupsAlong[0] + along(voxel[0]);
}
/* Whether any block was made in the group with key `key`. */
inline bool groupMade(const BlockVolume& v, int64_t key) { return tableSlot(v.groups, key) >= 0; }
/* The voxel of the k-th place in the block with key `key`. */
inline void voxelOfBlockPlace(const BlockVolume& v, int64_t key, int k, int64_t* voxel) {
    int64_t block[3];
    blockOfKey(v, key, block);
    voxel[0] = block[0] * kBlockSide + k % kBlockSide;
    voxel[1] = block[1] * kBlockSide + (k / kBlockSide) % kBlockSide;
    voxel[2] = block[2] * kBlockSide + k / (kBlockSide * kBlockSide);
}

/* The voxel holding a point in model coordinates; false outside the box.
 * (This and the lookups below are inline: the ray casts, integration and
 * the mesh call them per voxel.) */
inline bool voxelOf(const BlockVolume& v, Vec3 p, int64_t* voxel) {
    const double c[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
        // Inside the box the coordinate is not negative: its floor is its
        // truncation, and the bounds hold for it as for its floor.
        const double at = (c[i] - v.spec.origin[i]) * v.perVoxel;
        if (!(at >= 0 && at < v.voxelsAlong[i])) return false;
        voxel[i] = static_cast<int64_t>(at);
    }
    return true;
}
/* A voxel's centre in model coordinates. */
inline Vec3 voxelCentre(const BlockVolume& v, const int64_t* voxel) {
    return {v.spec.origin[0] + (voxel[0] + 0.5) * v.spec.voxel, v.spec.origin[1] + (voxel[1] + 0.5) * v.spec.voxel,
            v.spec.origin[2] + (voxel[2] + 0.5) * v.spec.voxel};
}

/* The slot of the block with `key`, -1 where none was made. */
inline int32_t blockSlot(const BlockVolume& v, int64_t key) {
    if (!v.slotOfBlock.empty()) return v.slotOfBlock[static_cast<size_t>(key)];
    return tableSlot(v.slotOfKey, key);
}
inline const Block* findBlock(const BlockVolume& v, int64_t key) {
    const int32_t slot = blockSlot(v, key);
    return slot < 0 ? nullptr : v.blocks[static_cast<size_t>(slot)].get();
}

/* The slot of the block with `key`, made (all unseen) where missing; -1
 * when the budget is spent (`full` is then set).  Throws std::bad_alloc
 * when memory is short, the volume left as it was. */
int32_t makeBlock(BlockVolume& v, int64_t key);

/* How far a ray at `p` inside the box (its direction's reciprocals
 * `perDir`, 0 for an axis it does not move along) goes to leave the cube
 * of `cellVoxels` voxels on their grid (a block, a group) holding `voxel`,
 * and a little further, into the next. */
inline double cellExitDistance(const BlockVolume& volume, Vec3 p, const double* perDir, const int64_t* voxel,
                               int64_t cellVoxels) {
    const double side = cellVoxels * volume.spec.voxel;
    const double at[3] = {p.x, p.y, p.z};
    double exit = side;
    for (int i = 0; i < 3; ++i) {
        if (perDir[i] == 0) continue;
        const double cell = static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(voxel[i]) / cellVoxels));
        const double low = volume.spec.origin[i] + cell * side;
        const double wall = perDir[i] > 0 ? low + side : low;
        const double d = (wall - at[i]) * perDir[i];
        exit = d < exit ? d : exit;
    }
    return (exit > 0 ? exit : 0) + volume.spec.voxel / 4;
}
inline double blockExitDistance(const BlockVolume& volume, Vec3 p, const double* perDir, const int64_t* voxel) {
    return cellExitDistance(volume, p, perDir, voxel, kBlockSide);
}

/* The most steps a walk along `length` metres of a ray takes when each
 * goes a quarter of a voxel on at least (as the exits above do), and never
 * more than kMostWalkSteps (16 m at the least voxel: farther than any ray
 * of a camera fusion takes reaches to a reading): walks count their steps,
 * so that one ends whatever its steps come to in floating point (a step
 * too small to move a far point on, a length not a number). */
constexpr int64_t kMostWalkSteps = int64_t(1) << 16;
inline int64_t walkSteps(const BlockVolume& volume, double length) {
    const double steps = ceil(length * volume.perVoxel * 4) + 2;
    return steps < kMostWalkSteps ? static_cast<int64_t>(steps > 0 ? steps : 0) : kMostWalkSteps;
}

/* The reciprocals of a direction's components, 0 for a zero one. */
inline void reciprocals(Vec3 d, double* perDir) {
    perDir[0] = d.x != 0 ? 1 / d.x : 0;
    perDir[1] = d.y != 0 ? 1 / d.y : 0;
    perDir[2] = d.z != 0 ? 1 / d.z : 0;
}

/* A voxel's distance looked up with the blocks remembered between calls:
 * most lookups stay within one block, and those that do not (a sample
 * across a block's face) go back and forth between two to eight
 * neighbours, which the parity of their coordinates keeps apart.
 * Reads only. */
struct VoxelReader {
    const BlockVolume& volume;
    int64_t cachedKey[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const Block* cached[8] = {};
    // The box's corner and voxel edge, at hand for the sample.
    const double origin[3] = {volume.spec.origin[0], volume.spec.origin[1], volume.spec.origin[2]};
    const double perVoxel = volume.perVoxel;

    /* The block holding a voxel inside the box, null where none was made;
     * and the block at (bx, by, bz) on the block grid. */
    const Block* block(const int64_t* voxel) {
        return block(blockAlong(voxel[0]), blockAlong(voxel[1]), blockAlong(voxel[2]));
    }
    const Block* block(int64_t bx, int64_t by, int64_t bz) {
        const int64_t key = blockKey(volume, bx, by, bz);
        const int entry = static_cast<int>((bx & 1) | ((by & 1) << 1) | ((bz & 1) << 2));
        if (key != cachedKey[entry]) {
            cachedKey[entry] = key;
            cached[entry] = findBlock(volume, key);
        }
        return cached[entry];
    }
    /* False where the voxel is outside the box, not stored or never seen. */
    bool read(const int64_t* voxel, float& sdf) {
        for (int i = 0; i < 3; ++i) {
            if (voxel[i] < 0 || voxel[i] >= volume.voxels[i]) return false;
        }
        const Block* b = block(voxel);
        if (b == nullptr) return false;
        const int k = voxelInBlock(voxel);
        if (b->distance[k].weight <= 0) return false;
        sdf = b->distance[k].sdf;
        return true;
    }
    /* Visits the eight voxels around a point between voxel centres (bit 0
     * of a corner's number x, bit 1 y, bit 2 z), each with its block and
     * its place in it, visit(block, place, corner), in corner order while
     * visit returns true; `w` is given the point's place between them along
     * each axis (0..1).  False where any lies outside the box or in a block
     * not made (none visited then), or where visit returned false. */
    template <typename Visit>
    bool eachCorner(Vec3 p, double* w, Visit visit);
    /* The distances of the eight voxels around a point, numbered as
     * eachCorner numbers them, and the point's place between them;
     * false unless all eight were seen. */
    bool corners(Vec3 p, float* value, double* w);
    /* The distance at a point between voxel centres, trilinear; false
     * unless all eight neighbours were seen. */
    bool sample(Vec3 p, float& sdf);
};

/* Inline, as the lookups above: the ray casts call these a few times a
 * step.  Always inlined: left to itself the compiler kept one copy out of
 * line, built for any processor rather than for the AVX2 build of the walk
 * that calls it, and reached in a module through the symbol table. */
template <typename Visit>
__attribute__((always_inline)) inline bool VoxelReader::eachCorner(Vec3 p, double* w, Visit visit) {
    const double g[3] = {(p.x - origin[0]) * perVoxel - 0.5, (p.y - origin[1]) * perVoxel - 0.5,
                         (p.z - origin[2]) * perVoxel - 0.5};
    int64_t base[3];
    for (int i = 0; i < 3; ++i) {
        // Beyond the box (or not a number) nothing was seen; the bound
        // keeps the cast defined, and inside it the floor is the
        // truncation.
        if (!(g[i] >= 0 && g[i] < volume.voxelsAlong[i] - 1)) return false;
        base[i] = static_cast<int64_t>(g[i]);
        w[i] = g[i] - static_cast<double>(base[i]);
    }
    // Most samples have all eight in one block: looked up once, the
    // corners' places steps from the first's.
    if (placeAlong(base[0]) < kBlockSide - 1 && placeAlong(base[1]) < kBlockSide - 1 &&
        placeAlong(base[2]) < kBlockSide - 1) {
        const Block* b = block(base);
        if (b == nullptr) return false;
        const int k = voxelInBlock(base);
        const int dx = 1, dy = kBlockSide, dz = kBlockSide * kBlockSide;
        const int at[8] = {k, k + dx, k + dy, k + dx + dy, k + dz, k + dx + dz, k + dy + dz, k + dx + dy + dz};
        for (int corner = 0; corner < 8; ++corner) {
            if (!visit(b, at[corner], corner)) return false;
        }
        return true;
    }
    // Across a block's faces: each axis's two voxels on the block grid and
    // within their blocks.
    int64_t blockOf[3][2];
    int placeOf[3][2];
    for (int i = 0; i < 3; ++i) {
        for (int side = 0; side < 2; ++side) {
            blockOf[i][side] = blockAlong(base[i] + side);
            placeOf[i][side] = static_cast<int>(placeAlong(base[i] + side));
        }
    }
    // The blocks the corners fall in, each looked up once: two where the
    // cell crosses one face, up to eight at a block's corner.
    const int across = (blockOf[0][0] != blockOf[0][1]) | ((blockOf[1][0] != blockOf[1][1]) << 1) |
                       ((blockOf[2][0] != blockOf[2][1]) << 2);
    const Block* blocks[8];
    for (int corner = 0; corner < 8; ++corner) {
        if ((corner & ~across) != 0) continue;
        blocks[corner] = block(blockOf[0][corner & 1], blockOf[1][(corner >> 1) & 1], blockOf[2][(corner >> 2) & 1]);
        if (blocks[corner] == nullptr) return false;
    }
    for (int corner = 0; corner < 8; ++corner) {
        const int x = corner & 1, y = (corner >> 1) & 1, z = (corner >> 2) & 1;
        const int at = (placeOf[2][z] * kBlockSide + placeOf[1][y]) * kBlockSide + placeOf[0][x];
        if (!visit(blocks[corner & across], at, corner)) return false;
    }
    return true;
}

__attribute__((always_inline)) inline bool VoxelReader::corners(Vec3 p, float* value, double* w) {
    return eachCorner(p, w, [value](const Block* b, int at, int corner) {
        const Distance& d = b->distance[at];
        if (d.weight <= 0) return false;
        value[corner] = d.sdf;
        return true;
    });
}

/* A corner's trilinear weight at a point `w` (0..1 along each axis)
 * between the eight, numbered as eachCorner numbers them: x's weight
 * times y's, times z's. */
__attribute__((always_inline)) inline double cornerWeight(const double* w, int corner) {
    const double wx = corner & 1 ? w[0] : 1 - w[0], wy = corner & 2 ? w[1] : 1 - w[1], wz = corner & 4 ? w[2] : 1 - w[2];
    return wx * wy * wz;
}

__attribute__((always_inline)) inline bool VoxelReader::sample(Vec3 p, float& sdf) {
    float value[8];
    double w[3];
    if (!corners(p, value, w)) return false;
    double sum = 0;
    for (int corner = 0; corner < 8; ++corner) sum += value[corner] * cornerWeight(w, corner);
    sdf = static_cast<float>(sum);
    return true;
}

#endif
