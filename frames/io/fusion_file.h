/* A fusion saved to one file and carried on from it later, on this host or
 * another (Linux or Windows, 32- or 64-bit): every field of fixed width and
 * little-endian, the sections checked by CRC-32.  The layout is the one
 * docs/fusion-file.md describes. */
#ifndef KORVANEL_FRAMES_FUSION_FILE_H
#define KORVANEL_FRAMES_FUSION_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "io/file_calls.h"
#include "scan/fusion.h"

/* The file's version this code writes and reads. */
constexpr uint32_t kFusionFileVersion = 1;

/* What the caller keeps of a scan beside the fusion, saved with it: the
 * pairs fed, the trajectory of those fused (rows of kTrajectoryValues: a
 * timestamp and the colour camera's tx ty tz qx qy qz qw), and the
 * 1-based numbers of the pairs lost and of those where fusing resumed
 * after a loss. */
constexpr int kTrajectoryValues = 8;
struct ScanRecords {
    int64_t fed = 0;
    std::vector<double> trajectory;
    std::vector<int64_t> lost, relocalised;
};

/* The bytes the file of the fusion with `records` takes.  Does not block;
 * throws std::bad_alloc when memory is short. */
double fusionFileBytes(const Fusion& fusion, const ScanRecords& records);

/* Writes the fusion (no pair sent and not awaited) and `records` to
 * `path` (UTF-8) as writeWholeFile does: aside, measured, renamed into
 * place.  Blocks while it writes.  False with the reason in `reason` on
 * any failure (memory short among them), `path` then as it was and
 * nothing left behind.  `files` is systemFileCalls() but in tests. */
bool saveFusion(const Fusion& fusion, const ScanRecords& records, const char* path, const FileCalls& files,
                char* reason, size_t reasonSize);

/* The fusion saved at `path` (UTF-8; a plain file, inside its own folder
 * once links are followed), carried on with blocks up to `budgetBytes`
 * (0: the budget it was saved with, or what this host can give
 * (volumeBudgetBytes) where that is less), owned by the caller, and its
 * records into `records`.  Everything is checked before any block is
 * made: the header and sizes, then every section's checksum while reading
 * through a few megabytes at a time, then the values.  Null with the
 * reason in `reason` (why the file cannot be one: cut short, corrupt, of
 * another version, too large for the budget...), nothing left open.
 * Blocks while it reads. */
FusionHandle loadFusion(const char* path, double budgetBytes, ScanRecords& records, char* reason, size_t reasonSize);

/* CRC-32 (ISO-HDLC, as zlib's crc32 and PNG's) of `size` bytes, carried
 * on from `crc` (0 to begin). */
uint32_t crc32Of(const uint8_t* bytes, size_t size, uint32_t crc);

#endif
