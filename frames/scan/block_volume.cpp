#include "scan/block_volume.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "support/host_memory.h"

namespace {

// Up to this many blocks (64 MB of slots) an array over the whole box is
// the faster index.
constexpr int64_t kDenseIndexBlocks = int64_t(1) << 24;
int64_t chosenDenseIndexBlocks = -1;

// The volume's share of what the host can give.
constexpr double kVolumeShare = 0.25;
// The least budget worth starting with: the blocks of a frame or two.
constexpr double kLeastBudgetBlocks = 1000;

}  // namespace

size_t blockBytes() { return sizeof(Block); }

int64_t denseIndexBlocks() { return chosenDenseIndexBlocks >= 0 ? chosenDenseIndexBlocks : kDenseIndexBlocks; }

void setDenseIndexBlocks(int64_t blocks) { chosenDenseIndexBlocks = blocks < 0 ? -1 : blocks; }

double volumeBudgetBytes() { return kVolumeShare * hostMemoryBytes(); }

VolumeSpec openVolumeSpec(double voxel) {
    const double reach = kMostVoxelsAlong * voxel;
    VolumeSpec spec = {voxel, {reach, reach, reach}, {-reach / 2, -reach / 2, -reach / 2}};
    spec.boxed = false;
    return spec;
}

const char* volumeSpecProblem(const VolumeSpec& spec, double budgetBytes) {
    if (!(spec.voxel >= kLeastVoxel && spec.voxel <= kMostVoxel)) {
        // Made once, from the bounds themselves.
        static const std::string voxel = [] {
            char text[200];
            snprintf(text, sizeof text,
                     "the voxel edge must be a number of metres from %g (the sensor's depth comes in whole "
                     "millimetres: finer voxels hold only its rounding) to %g",
                     kLeastVoxel, kMostVoxel);
            return std::string(text);
        }();
        return voxel.c_str();
    }
    if (!(budgetBytes >= kLeastBudgetBlocks * sizeof(Block))) {
        return "the memory this host can give (or the budget) is too small for a volume at all";
    }
    if (!spec.boxed) return nullptr;
    for (int i = 0; i < 3; ++i) {
        if (!(spec.size[i] > 0) || !isfinite(spec.size[i]) || !isfinite(spec.origin[i])) {
            return "the volume's size must be three positive numbers of metres, its origin three finite numbers";
        }
        if (spec.size[i] / spec.voxel > kMostVoxelsAlong) return "the volume holds more than 2^19 voxels along an axis";
    }
    // Surfaces seen from the cameras fill at most a band a block thick
    // along each of the volume's faces and through it: the largest share
    // of blocks a scan stores, for a room or an object alike.
    double blocks[3];
    for (int i = 0; i < 3; ++i) blocks[i] = ceil(spec.size[i] / spec.voxel / kBlockSide);
    const double surfaceBlocks = 2 * (blocks[0] * blocks[1] + blocks[1] * blocks[2] + blocks[0] * blocks[2]) * 2;
    if (!(std::min(surfaceBlocks, blocks[0] * blocks[1] * blocks[2]) * sizeof(Block) <= budgetBytes)) {
        return "the volume is too large for the memory this host can give at that voxel edge: use larger voxels or a "
               "smaller volume";
    }
    return nullptr;
}

bool startVolume(BlockVolume& v, const VolumeSpec& spec, double budgetBytes) {
    v.spec = spec;
    v.truncation = kTruncationVoxels * spec.voxel;
    v.perVoxel = 1 / spec.voxel;
    int64_t blocks = 1;
    for (int i = 0; i < 3; ++i) {
        v.voxels[i] = static_cast<int64_t>(ceil(spec.size[i] / spec.voxel - 1e-9));
        v.blocksAlong[i] = (v.voxels[i] + kBlockSide - 1) / kBlockSide;
        v.groupsAlong[i] = (v.blocksAlong[i] + kGroupBlocks - 1) / kGroupBlocks;
        v.voxelsAlong[i] = static_cast<double>(v.voxels[i]);
        blocks *= v.blocksAlong[i];
    }
    const double most = floor(budgetBytes / sizeof(Block));
    v.mostBlocks = most < INT32_MAX ? static_cast<size_t>(most) : static_cast<size_t>(INT32_MAX);
    v.full = false;
    try {
        if (blocks <= denseIndexBlocks()) {
            v.slotOfBlock.assign(static_cast<size_t>(blocks), -1);
        } else {
            startTable(v.slotOfKey);
        }
        startTable(v.groups);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {

// Puts `key` (not in the table) with `slot`; there is room.
void putInTable(KeyTable& table, int64_t key, int32_t slot) {
    const size_t mask = table.entries.size() - 1;
    size_t at = tableStart(key, table.entries.size());
    while (table.entries[at].key >= 0) at = (at + 1) & mask;
    table.entries[at] = KeyedSlot{key, slot};
    ++table.count;
}

// Room for one more key at most half full: twice the entries, every key
// put in again, where it is needed.  Throws std::bad_alloc when memory is
// short, the table left as it was.
void roomForOneMore(KeyTable& table) {
    if (2 * (table.count + 1) <= table.entries.size()) return;
    KeyTable larger;
    larger.entries.assign(2 * table.entries.size(), KeyedSlot{-1, -1});
    for (const KeyedSlot& entry : table.entries) {
        if (entry.key >= 0) putInTable(larger, entry.key, entry.slot);
    }
    table.entries.swap(larger.entries);
}

}  // namespace

size_t tableEntriesFor(size_t keys) {
    size_t entries = kLeastTableEntries;
    while (entries < 2 * keys + 1) entries *= 2;
    return entries;
}

void startTable(KeyTable& table, size_t keys) {
    table.entries.assign(tableEntriesFor(keys), KeyedSlot{-1, -1});
    table.count = 0;
}

int32_t tableSlotOrPut(KeyTable& table, int64_t key, int32_t slot) {
    roomForOneMore(table);
    const size_t mask = table.entries.size() - 1;
    size_t at = tableStart(key, table.entries.size());
    for (; table.entries[at].key >= 0; at = (at + 1) & mask) {
        if (table.entries[at].key == key) return table.entries[at].slot;
    }
    table.entries[at] = KeyedSlot{key, slot};
    ++table.count;
    return -1;
}

int32_t makeBlock(BlockVolume& v, int64_t key) {
    int32_t slot = blockSlot(v, key);
    if (slot >= 0) return slot;
    if (v.blocks.size() >= v.mostBlocks) {
        v.full = true;
        return -1;
    }
    // Room in the tables first, so that none grows once the block is in
    // place.
    const bool hashed = v.slotOfBlock.empty();
    roomForOneMore(v.groups);
    if (hashed) roomForOneMore(v.slotOfKey);
    std::unique_ptr<Block> block(new Block);
    memset(block.get(), 0, sizeof(Block));
    slot = static_cast<int32_t>(v.blocks.size());
    // The index names the block only once it is in place, so that a memory
    // failure on the way leaves the volume as it was.
    v.blocks.push_back(std::move(block));
    try {
        v.keys.push_back(key);
    } catch (const std::bad_alloc&) {
        v.blocks.pop_back();
        throw;
    }
    // The tables have room: nothing below throws.
    if (hashed) {
        tableSlotOrPut(v.slotOfKey, key, slot);
    } else {
        v.slotOfBlock[static_cast<size_t>(key)] = slot;
    }
    int64_t first[3];
    blockOfKey(v, key, first);
    for (int64_t& at : first) at *= kBlockSide;
    tableSlotOrPut(v.groups, groupKeyOfVoxel(v, first), 0);
    return slot;
}
