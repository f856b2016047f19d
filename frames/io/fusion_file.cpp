/*
 * Saves a fusion with its scan records to one file and loads it back so that the fusion can be
 * carried on. Saving works out the section sizes from the counts, encodes the header and small
 * sections in memory, and hands the blocks to the whole-file writer piece by piece through a
 * callback. Loading checks the header, the budget and the length, then goes through the file
 * twice: once for the checksums, once to take the values in, blocks last. Both directions share
 * one layout calculation and one field order, so encoders and decoders have to change in pairs. A
 * refusal leaves its sentence in `reason`, and a refused load leaves the caller's records as they
 * were.
 */
#include "io/fusion_file.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "io/whole_file.h"
#include "support/host_memory.h"

namespace {

// The layout (docs/fusion-file.md): a header, then the sections in this
// order, each followed by the CRC-32 of its bytes.
enum Section { kStateSection, kViewsSection, kRecordsSection, kBlocksSection, kSections };
// Indexed by Section, so the two lists must keep the same order; checkSections puts the name into
// its message.
const char* const kSectionNames[kSections] = {"state", "kept views", "records", "blocks"};

// Eight bytes long, which is why the version field starts at offset 8.
const uint8_t kMagic[8] = {0x89, 'K', 'V', 'F', '\r', '\n', 0x1A, '\n'};
// The last field, the budget, ends at byte 96 and the CRC takes bytes 124 to 127. The bytes
// between are written as zeros and are covered by the CRC.
constexpr uint32_t kHeaderBytes = 128;
constexpr size_t kCrcBytes = 4;

// The header's fields, at these offsets.
constexpr size_t kVersionAt = 8, kHeaderBytesAt = 12, kFileBytesAt = 16, kBlocksAt = 24, kBlockSideAt = 32,
                 kBlockRecordAt = 36, kViewsAt = 40, kCellsAt = 44, kFedAt = 48, kRowsAt = 56, kLostAt = 64,
                 kRelocalisedAt = 72, kStateBytesAt = 80, kBudgetAt = 88, kHeaderCrcAt = kHeaderBytes - kCrcBytes;

// A pose: its rotation row by row, then its translation.
constexpr size_t kPoseBytes = 12 * 8;
// The state: voxel, size, origin; boxed; flags; the camera model; three
// poses; outside, frames; the seconds tracking and fusing.
constexpr uint32_t kStateBytes = 7 * 8 + 4 + 4 + kCameraModelValues * 8 + 3 * kPoseBytes + 4 * 8;
// One bit for each yes or no of the carry: a fusion that is started and whose last pair was fused
// is written as 1 + 4 = 5. decodeState refuses bits outside these five, so a new flag must be
// added to its mask too.
enum StateFlag { kStarted = 1, kMoving = 2, kLastFused = 4, kConfirming = 8, kFull = 16 };
// A block: its key, then per voxel its distance and weight, then its
// colour (three a voxel), then its colour's weight.
constexpr uint32_t kBlockRecordBytes = 8 + kBlockVoxels * (2 * 4) + 3 * kBlockVoxels * 2 + kBlockVoxels;
// Kept views of more cells than this are no fusion's (its own are a
// thousand or so): a bound that keeps the sizes' products small.
constexpr uint32_t kMostViewCells = 1 << 20;
// Blocks read or written at a time: a megabyte or so.
constexpr size_t kBlocksAtATime = 128;
// The whole file is read through a part of this size before any of it is
// taken in.
constexpr size_t kCheckPartBytes = size_t(1) << 20;

// encodeBlock and readBlocks copy a block's distance array as one run of 2 * kBlockVoxels words.
// Padding or a swapped order of the two members would change the file's format without an error at
// run time.
static_assert(sizeof(Distance) == 2 * sizeof(float) && offsetof(Distance, weight) == sizeof(float),
              "a voxel's distance and weight are two floats");
// Floats travel as 4-byte words and doubles as 8-byte ones, so the sizes counted in kStateBytes
// and kBlockRecordBytes depend on this.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double");

// CRC-32, eight bytes a step (slicing by eight), its tables made once.
struct CrcTables {
    // t[k][n] is what byte n contributes once k more bytes have followed it: t[0] is the ordinary
    // one-byte table, and t[7] serves the first byte of a group of eight.
    uint32_t t[8][256];
    CrcTables() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            // The eight rounds above shift out one bit each, lowest first, which is why the
            // polynomial stands here with its bits reversed.
            t[0][n] = c;
        }
        // t[0] has to be complete before this loop, because each further table looks up arbitrary
        // entries of it while pushing the previous table's value on by one zero byte.
        for (uint32_t n = 0; n < 256; ++n) {
            for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
        }
    }
};

// A local static is built on the first call, and the language makes other threads wait for that,
// so a checksum can be taken at any time without a set-up call.
const CrcTables& crcTables() {
    static const CrcTables tables;
    return tables;
}

// Looks at which byte of the number 1 lies first in memory; memcpy reads it without breaking the
// aliasing rules.
bool littleEndianHost() {
    const uint32_t one = 1;
    uint8_t first;
    memcpy(&first, &one, 1);
    return first == 1;
}
const bool kLittleEndianHost = littleEndianHost();

// Fields out, little-endian whatever the host.
void putU32(uint8_t* at, uint32_t v) {
    // The lowest byte goes first: 0x01020304 becomes 04 03 02 01. Shifting the value instead of
    // copying its memory makes the result the same on each host.
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}
void putU64(uint8_t* at, uint64_t v) {
    for (int k = 0; k < 8; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}
// Moves the double's bits and not its value, so getF64 gives back exactly the same number, with no
// rounding through text.
void putF64(uint8_t* at, double v) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    putU64(at, bits);
}
// Starts at the highest byte and shifts it up as the lower ones join, undoing putU32. Reading
// single bytes means `at` needs no alignment.
uint32_t getU32(const uint8_t* at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | at[k];
    return v;
}
uint64_t getU64(const uint8_t* at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | at[k];
    return v;
}
double getF64(const uint8_t* at) {
    const uint64_t bits = getU64(at);
    double v;
    memcpy(&v, &bits, 8);
    return v;
}

// Arrays of 4- and 2-byte values out and in: as they are on a
// little-endian host, each value's bytes turned on any other.
template <typename Word>
void putWords(uint8_t* at, const void* values, size_t count) {
    // Word gives only the width: floats pass through as uint32_t, so their bits are moved and
    // never converted. `count` is in values, not bytes.
    if (kLittleEndianHost) {
        memcpy(at, values, count * sizeof(Word));
        return;
    }
    const uint8_t* from = static_cast<const uint8_t*>(values);
    for (size_t i = 0; i < count; ++i) {
        // With a width of 4, bytes 0 1 2 3 of a value land as 3 2 1 0. Source and target must not
        // overlap.
        for (size_t k = 0; k < sizeof(Word); ++k) at[i * sizeof(Word) + k] = from[i * sizeof(Word) + sizeof(Word) - 1 - k];
    }
}
template <typename Word>
void getWords(const uint8_t* at, void* values, size_t count) {
    putWords<Word>(static_cast<uint8_t*>(values), at, count);  // the same turn, either way
}

// A growing run of bytes: the header and the small sections.
struct Bytes {
    std::vector<uint8_t> b;
    // Returns where the `n` new bytes begin. The pointer holds only until the next add, because
    // growing the vector may move it; encodeFront therefore finishes the header before it adds
    // anything else.
    uint8_t* add(size_t n) {
        b.resize(b.size() + n);
        return b.data() + b.size() - n;
    }
    void u32(uint32_t v) { putU32(add(4), v); }
    void u64(uint64_t v) { putU64(add(8), v); }
    void f64(double v) { putF64(add(8), v); }
    void f64s(const double* v, size_t n) {
        for (size_t i = 0; i < n; ++i) f64(v[i]);
    }
};

// Reading the same back.
struct Cursor {
    // Carries no end and checks none. The buffer must hold all that is read through it, which
    // loadFusion arranges by sizing each section from the same Layout that the decoders count by.
    const uint8_t* at;
    uint32_t u32() {
        const uint32_t v = getU32(at);
        at += 4;
        return v;
    }
    uint64_t u64() {
        const uint64_t v = getU64(at);
        at += 8;
        return v;
    }
    double f64() {
        const double v = getF64(at);
        at += 8;
        return v;
    }
    void f64s(double* v, size_t n) {
        for (size_t i = 0; i < n; ++i) v[i] = f64();
    }
};

// Twelve doubles, the 96 bytes of kPoseBytes. getPose has to read them in this order.
void putPose(Bytes& out, const RigidPose& p) {
    out.f64s(p.rotation, 9);
    out.f64s(p.translation, 3);
}
void getPose(Cursor& in, RigidPose& p) {
    in.f64s(p.rotation, 9);
    in.f64s(p.translation, 3);
}

// Twenty doubles, which kStateBytes counts through kCameraModelValues: a value added here needs
// that count and getModel changed with it.
void putModel(Bytes& out, const CameraModel& m) {
    out.f64s(m.depth, 4);
    out.f64s(m.colour, 4);
    out.f64s(m.rotation, 9);
    out.f64s(m.translation, 3);
}
void getModel(Cursor& in, CameraModel& m) {
    in.f64s(m.depth, 4);
    in.f64s(m.colour, 4);
    in.f64s(m.rotation, 9);
    in.f64s(m.translation, 3);
}

// Counts times sizes added up in 64 bits; false once they overflow.
struct Sum {
    // `total` means something only while `whole` is true: a product that does not fit is left out
    // of it, and nothing sets `whole` back.
    uint64_t total = 0;
    bool whole = true;
    void add(uint64_t count, uint64_t each) {
        // Divides before multiplying, so the test itself cannot wrap. With 10 left below the
        // maximum and 4 bytes each, 10 / 4 = 2: a count of 2 is added and a count of 3 is refused.
        // The test for zero keeps the division defined.
        if (each != 0 && count > (UINT64_MAX - total) / each) {
            whole = false;
            return;
        }
        total += count * each;
    }
};

// The bytes of each section (its CRC apart) for the counts in a header.
struct Layout {
    // These six are filled in by layoutOf or checkHeader; lay derives the fields below from them.
    uint64_t blocks, views, cells, rows, lost, relocalised;
    uint64_t bytes[kSections];
    uint64_t fileBytes;
    bool whole;
};

// Fills in the derived half of a Layout. With no blocks, views or records the file comes to 128 +
// kStateBytes + 16 bytes, the 16 being four CRCs, since an empty section still has one. `bytes`
// and `fileBytes` may be used only if `whole` comes out true.
void lay(Layout& l) {
    Sum section[kSections], file;
    section[kStateSection].add(1, kStateBytes);
    // Cells within their bound: a view's bytes cannot overflow.
    section[kViewsSection].add(l.views, kPoseBytes + std::min<uint64_t>(l.cells, kMostViewCells) * 2 * 4);
    section[kRecordsSection].add(l.rows, kTrajectoryValues * 8);
    section[kRecordsSection].add(l.lost, 8);
    section[kRecordsSection].add(l.relocalised, 8);
    section[kBlocksSection].add(l.blocks, kBlockRecordBytes);
    file.add(1, kHeaderBytes);
    // The clamp on the views' size above only keeps that product small; a cell count beyond the
    // bound is turned down here.
    l.whole = l.cells <= kMostViewCells;
    for (int s = 0; s < kSections; ++s) {
        l.bytes[s] = section[s].total;
        l.whole = l.whole && section[s].whole;
        file.add(1, section[s].total);
        file.add(1, kCrcBytes);
    }
    l.whole = l.whole && file.whole;
    l.fileBytes = file.total;
}

Layout layoutOf(size_t blocks, const KeptViews& kept, const ScanRecords& records) {
    Layout l = {};
    l.blocks = blocks;
    l.views = kept.views.size();
    // One cell count is stored for all the views, taken from the first. encodeFront copies that
    // many values from each view's depth and brightness, so the views must all be of one size.
    l.cells = kept.views.empty() ? 0 : kept.views[0].depth.size();
    // The trajectory is one flat array with kTrajectoryValues numbers to a row. The division would
    // drop a part row, which saveFusion refuses before it gets here.
    l.rows = records.trajectory.size() / kTrajectoryValues;
    l.lost = records.lost.size();
    l.relocalised = records.relocalised.size();
    lay(l);
    return l;
}

// ---- Writing ----

void encodeBlock(const BlockVolume& volume, size_t slot, uint8_t* at) {
    // Fills exactly kBlockRecordBytes at `at`, in the order in which readBlocks takes them out.
    // Key and block belong together by having the same slot.
    const Block& b = *volume.blocks[slot];
    putU64(at, static_cast<uint64_t>(volume.keys[slot]));
    at += 8;
    putWords<uint32_t>(at, b.distance, 2 * kBlockVoxels);
    at += 2 * kBlockVoxels * 4;
    putWords<uint16_t>(at, b.rgb, 3 * kBlockVoxels);
    at += 3 * kBlockVoxels * 2;
    memcpy(at, b.colourWeight, kBlockVoxels);
}

// The file's bytes as writeWholeFileFrom takes them: the header and the
// small sections made beforehand, then the blocks a few at a time, then
// the blocks' CRC.
struct Writing {
    // Borrowed from the fusion, which must not change while the file is written: the header
    // already states the number of blocks, and nextBytes compares against the live list.
    const BlockVolume* volume;
    std::vector<uint8_t> front;
    std::vector<uint8_t> part;
    size_t nextBlock = 0;
    int stage = 0;  // 0 the front, 1 blocks, 2 the blocks' CRC, 3 done
    uint32_t crc = 0;
    uint8_t crcBytes[kCrcBytes];
};

// Each call returns the size of the next piece and points `bytes` at it; 0 ends the file. For 300
// blocks the calls give the front, then 128, 128 and 44 blocks, then the CRC, then 0. A piece of
// blocks lasts only until the next call, which fills the same buffer again.
size_t nextBytes(void* source, const uint8_t** bytes) {
    Writing& w = *static_cast<Writing*>(source);
    const size_t blocks = w.volume->blocks.size();
    if (w.stage == 0) {
        w.stage = 1;
        *bytes = w.front.data();
        return w.front.size();
    }
    if (w.stage == 1 && w.nextBlock < blocks) {
        const size_t n = std::min(kBlocksAtATime, blocks - w.nextBlock);
        for (size_t k = 0; k < n; ++k) encodeBlock(*w.volume, w.nextBlock + k, &w.part[k * kBlockRecordBytes]);
        w.nextBlock += n;
        // Passing the last result back in continues the checksum, so it covers the blocks as one
        // run however they are split into parts.
        w.crc = crc32Of(w.part.data(), n * kBlockRecordBytes, w.crc);
        *bytes = w.part.data();
        return n * kBlockRecordBytes;
    }
    // With no blocks this follows straight after the front and writes a CRC of 0, the value
    // checkSections also reaches for a section without bytes.
    if (w.stage <= 2) {
        w.stage = 3;
        putU32(w.crcBytes, w.crc);
        *bytes = w.crcBytes;
        return kCrcBytes;
    }
    return 0;
}

// The header, and the state, kept views and records each with its CRC,
// into `out`.
void encodeFront(const FusionCarry& c, const ScanRecords& records, const Layout& l, std::vector<uint8_t>& out) {
    // Builds everything ahead of the blocks in one buffer. The sizes come from `l`, which must
    // have been laid out from this same carry and these same records, or the stated sizes and the
    // bytes written would part.
    Bytes b;
    uint8_t* h = b.add(kHeaderBytes);
    memset(h, 0, kHeaderBytes);
    memcpy(h, kMagic, sizeof kMagic);
    putU32(h + kVersionAt, kFusionFileVersion);
    putU32(h + kHeaderBytesAt, kHeaderBytes);
    putU64(h + kFileBytesAt, l.fileBytes);
    putU64(h + kBlocksAt, l.blocks);
    putU32(h + kBlockSideAt, kBlockSide);
    putU32(h + kBlockRecordAt, kBlockRecordBytes);
    putU32(h + kViewsAt, static_cast<uint32_t>(l.views));
    putU32(h + kCellsAt, static_cast<uint32_t>(l.cells));
    putU64(h + kFedAt, static_cast<uint64_t>(records.fed));
    putU64(h + kRowsAt, l.rows);
    putU64(h + kLostAt, l.lost);
    putU64(h + kRelocalisedAt, l.relocalised);
    putU32(h + kStateBytesAt, kStateBytes);
    putF64(h + kBudgetAt, c.budgetBytes);
    // Must come after all the other header fields, since it covers bytes 0 to 123; checkHeader
    // takes it over the same range.
    putU32(h + kHeaderCrcAt, crc32Of(h, kHeaderCrcAt, 0));

    // Where the current section begins. It is kept as an offset, not a pointer, because the buffer
    // moves as it grows.
    size_t start = b.b.size();
    b.f64(c.spec.voxel);
    b.f64s(c.spec.size, 3);
    b.f64s(c.spec.origin, 3);
    b.u32(c.spec.boxed ? 1 : 0);
    b.u32((c.started ? kStarted : 0) | (c.moving ? kMoving : 0) | (c.lastFused ? kLastFused : 0) |
          (c.confirming ? kConfirming : 0) | (c.full ? kFull : 0));
    putModel(b, c.model);
    putPose(b, c.depthPose);
    putPose(b, c.lastMotion);
    putPose(b, c.foundPose);
    b.u64(static_cast<uint64_t>(c.outside));
    b.u64(static_cast<uint64_t>(c.frames));
    b.f64(c.trackingSeconds);
    b.f64(c.fusingSeconds);
    // The checksum is an argument, so it is worked out before u32 makes room for it and does not
    // include its own four bytes.
    b.u32(crc32Of(b.b.data() + start, b.b.size() - start, 0));

    start = b.b.size();
    for (const KeptView& view : c.kept.views) {
        putPose(b, view.depthPose);
        // A view is its pose, then all its depths, then all its brightnesses; decodeViews steps
        // through in the same order.
        putWords<uint32_t>(b.add(4 * l.cells), view.depth.data(), l.cells);
        putWords<uint32_t>(b.add(4 * l.cells), view.brightness.data(), l.cells);
    }
    b.u32(crc32Of(b.b.data() + start, b.b.size() - start, 0));

    start = b.b.size();
    // Written whole as rows one after another. The two lists that follow have no lengths of their
    // own here: the counts in the header tell the reader where each one ends.
    b.f64s(records.trajectory.data(), records.trajectory.size());
    for (const int64_t n : records.lost) b.u64(static_cast<uint64_t>(n));
    for (const int64_t n : records.relocalised) b.u64(static_cast<uint64_t>(n));
    b.u32(crc32Of(b.b.data() + start, b.b.size() - start, 0));
    // Hands the buffer over without copying it; what `out` held before goes away with `b`.
    out.swap(b.b);
}

// Returns false so that a failing check can report and leave in one statement. The text goes
// through "%s", so a percent sign in it is not taken for a format, and one too long for the buffer
// is cut.
bool say(char* reason, size_t reasonSize, const char* text) {
    snprintf(reason, reasonSize, "%s", text);
    return false;
}

// ---- Reading ----

// The file open for reading, closed however the load ends.
struct OpenFile {
    FILE* file = nullptr;
    ~OpenFile() {
        if (file != nullptr) fclose(file);
    }
};

// The folder part of a path, "." for a bare name.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    // A separator at the very start is the root and has to be kept, or nothing would be left: "/a"
    // gives "/", while "scans/a" gives "scans".
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Reads exactly `n` bytes; false at the file's end or an error.
bool readExactly(FILE* file, uint8_t* to, size_t n) { return n == 0 || fread(to, 1, n, file) == n; }

// The same as say for functions that return a handle: the null it gives back means refused, with
// the cause in `reason`.
FusionHandle refuse(char* reason, size_t reasonSize, const char* text) {
    say(reason, reasonSize, text);
    return nullptr;
}

// Why the file at `path` cannot be opened as one to read, into `reason`.
void openProblem(const char* path, int error, const std::string& ledTo, char* reason, size_t reasonSize) {
    // `error` is errno as the caller found it, passed by value because pathKind below makes system
    // calls that may change errno. EXDEV is what openInsideFolder sets for a file outside the
    // folder.
    if (error == EXDEV) {
        // `ledTo` stays empty when the place could not be told, or when the path now names another
        // file than the one opened, so the message needs a wording without a path.
        snprintf(reason, reasonSize, "it leads out of its folder (a link to %s): only a file in its own folder is read",
                 ledTo.empty() ? "another place" : ledTo.c_str());
    } else if (error == EINVAL && pathKind(path) == PathKind::folder) {
        say(reason, reasonSize, "it is a folder, not a file");
    } else if (error == EINVAL) {
        say(reason, reasonSize, "it is not a plain file (a FIFO, a device or a socket)");
    } else if (error == ENOENT) {
        say(reason, reasonSize, "there is no such file");
    } else {
        snprintf(reason, reasonSize, "it cannot be opened (%s)", strerror(error));
    }
}

// The header's counts and sizes, checked against each other and against
// this code's layout.
bool checkHeader(const uint8_t* h, Layout& l, char* reason, size_t reasonSize) {
    // The version is looked at before the checksum: where the checksum lies and what it covers
    // belong to one version's layout, so a file of another version is reported as that and not as
    // corrupt.
    const uint32_t version = getU32(h + kVersionAt);
    if (version != kFusionFileVersion) {
        snprintf(reason, reasonSize, "it is of version %u, %s; this korvanel reads version %u", version,
                 version > kFusionFileVersion ? "written by a later korvanel" : "which no korvanel writes",
                 kFusionFileVersion);
        return false;
    }
    if (getU32(h + kHeaderCrcAt) != crc32Of(h, kHeaderCrcAt, 0)) {
        return say(reason, reasonSize, "its header is corrupt (its checksum does not match)");
    }
    if (getU32(h + kHeaderBytesAt) != kHeaderBytes || getU32(h + kStateBytesAt) != kStateBytes) {
        return say(reason, reasonSize, "its header or state is of another size than version 1's");
    }
    if (getU32(h + kBlockSideAt) != kBlockSide || getU32(h + kBlockRecordAt) != kBlockRecordBytes) {
        snprintf(reason, reasonSize, "its blocks are %u voxels a side in %u bytes; this korvanel's are %d in %u",
                 getU32(h + kBlockSideAt), getU32(h + kBlockRecordAt), kBlockSide, kBlockRecordBytes);
        return false;
    }
    l.blocks = getU64(h + kBlocksAt);
    l.views = getU32(h + kViewsAt);
    l.cells = getU32(h + kCellsAt);
    l.rows = getU64(h + kRowsAt);
    l.lost = getU64(h + kLostAt);
    l.relocalised = getU64(h + kRelocalisedAt);
    // A matching checksum shows that the header is as it was written, not that its counts make
    // sense. They are laid out just as for saving, and the total must equal the length stated in
    // the header.
    lay(l);
    if (!l.whole) return say(reason, reasonSize, "its sizes overflow: its counts describe more bytes than a file holds");
    const uint64_t stated = getU64(h + kFileBytesAt);
    if (stated != l.fileBytes) {
        // The sizes are compared as whole numbers and turned into doubles only for the message,
        // where figures above 2^53 may appear rounded.
        snprintf(reason, reasonSize, "its sizes do not add up: its counts make %.0f bytes, its header says %.0f",
                 static_cast<double>(l.fileBytes), static_cast<double>(stated));
        return false;
    }
    return true;
}

// The file's length against the header's.
bool checkLength(long long length, uint64_t stated, char* reason, size_t reasonSize) {
    // The cast needs a length that is not negative; loadFusion has refused -1 by then. Both
    // directions are errors: the file must end exactly with the blocks' CRC.
    if (static_cast<uint64_t>(length) < stated) {
        snprintf(reason, reasonSize, "it is cut short: %lld of its %.0f bytes", length, static_cast<double>(stated));
        return false;
    }
    if (static_cast<uint64_t>(length) > stated) {
        snprintf(reason, reasonSize, "it has %.0f bytes more than its sections hold",
                 static_cast<double>(static_cast<uint64_t>(length) - stated));
        return false;
    }
    return true;
}

// Every section's CRC, read through a part at a time before anything is
// taken in; false naming the first that does not match.
bool checkSections(FILE* file, const Layout& l, char* reason, size_t reasonSize) {
    std::vector<uint8_t> part;
    try {
        // loadFusion calls this outside its own try block, so running out of memory has to be
        // caught here.
        part.resize(kCheckPartBytes);
    } catch (const std::bad_alloc&) {
        return say(reason, reasonSize, "out of memory to read it");
    }
    for (int s = 0; s < kSections; ++s) {
        uint32_t crc = 0;
        // Expects the file to stand at the first section and goes straight on from there. A
        // section of 2.5 MB is read as 1 MB, 1 MB and 0.5 MB with one running CRC; an empty one
        // skips the loop and must have a CRC of 0 stored.
        for (uint64_t left = l.bytes[s]; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, part.size()));
            if (!readExactly(file, part.data(), n)) return say(reason, reasonSize, "it could not be read to its end");
            crc = crc32Of(part.data(), n, crc);
            left -= n;
        }
        uint8_t stored[kCrcBytes];
        if (!readExactly(file, stored, kCrcBytes)) return say(reason, reasonSize, "it could not be read to its end");
        if (getU32(stored) != crc) {
            snprintf(reason, reasonSize, "its %s section is corrupt (its checksum does not match)", kSectionNames[s]);
            return false;
        }
    }
    return true;
}

// A section read whole (the small ones), its CRC checked again: the file
// may have changed since it was checked.
bool readSection(FILE* file, uint64_t bytes, std::vector<uint8_t>& out, char* reason, size_t reasonSize) {
    try {
        // The section and its CRC arrive in one read, which leaves the file at the start of the
        // next section. loadFusion has limited the sizes beforehand, so the cast loses nothing.
        out.resize(static_cast<size_t>(bytes) + kCrcBytes);
    } catch (const std::bad_alloc&) {
        return say(reason, reasonSize, "out of memory to read it");
    }
    if (!readExactly(file, out.data(), out.size()) ||
        getU32(out.data() + bytes) != crc32Of(out.data(), static_cast<size_t>(bytes), 0)) {
        return say(reason, reasonSize, "it changed while it was read");
    }
    return true;
}

// Takes the fields in the order encodeFront put them and needs kStateBytes at `at`. False means a
// box mark or a flag that is not known; the other numbers are not judged here. The kept views and
// the budget are not part of this section, and loadFusion adds them.
bool decodeState(const uint8_t* at, FusionCarry& c) {
    Cursor in = {at};
    const double voxel = in.f64();
    double size[3], origin[3];
    in.f64s(size, 3);
    in.f64s(origin, 3);
    const uint32_t boxed = in.u32(), flags = in.u32();
    // The known flags add up to 31, so a value of 32 or more has a foreign bit and is refused.
    if (boxed > 1 || (flags & ~uint32_t(kStarted | kMoving | kLastFused | kConfirming | kFull)) != 0) return false;
    // A volume without a box is the one openVolumeSpec makes for its
    // voxel: nothing else of it is taken from the file.
    if (boxed) {
        c.spec = VolumeSpec{voxel, {size[0], size[1], size[2]}, {origin[0], origin[1], origin[2]}};
    } else {
        c.spec = openVolumeSpec(voxel);
    }
    c.started = (flags & kStarted) != 0;
    c.moving = (flags & kMoving) != 0;
    c.lastFused = (flags & kLastFused) != 0;
    c.confirming = (flags & kConfirming) != 0;
    c.full = (flags & kFull) != 0;
    getModel(in, c.model);
    getPose(in, c.depthPose);
    getPose(in, c.lastMotion);
    getPose(in, c.foundPose);
    c.outside = static_cast<int64_t>(in.u64());
    c.frames = static_cast<int64_t>(in.u64());
    c.trackingSeconds = in.f64();
    c.fusingSeconds = in.f64();
    return true;
}

// Each view uses up kPoseBytes + 8 * cells bytes, the same amount lay counted for it, so the last
// one ends where the section does.
void decodeViews(const uint8_t* at, const Layout& l, KeptViews& kept) {
    kept.views.resize(static_cast<size_t>(l.views));
    for (KeptView& view : kept.views) {
        Cursor in = {at};
        getPose(in, view.depthPose);
        // The cursor has moved past the pose, and the two arrays are copied from there.
        at = in.at;
        view.depth.resize(static_cast<size_t>(l.cells));
        view.brightness.resize(static_cast<size_t>(l.cells));
        getWords<uint32_t>(at, view.depth.data(), view.depth.size());
        at += 4 * l.cells;
        getWords<uint32_t>(at, view.brightness.data(), view.brightness.size());
        at += 4 * l.cells;
    }
}

// The records, and why they cannot be a scan's (null when they can).
const char* decodeRecords(const uint8_t* at, const Layout& l, int64_t fed, ScanRecords& r) {
    Cursor in = {at};
    // The pairs fed come from the header, not from this section, and are checked against the lists
    // further down.
    r.fed = fed;
    r.trajectory.resize(static_cast<size_t>(l.rows) * kTrajectoryValues);
    in.f64s(r.trajectory.data(), r.trajectory.size());
    r.lost.resize(static_cast<size_t>(l.lost));
    for (int64_t& n : r.lost) n = static_cast<int64_t>(in.u64());
    r.relocalised.resize(static_cast<size_t>(l.relocalised));
    for (int64_t& n : r.relocalised) n = static_cast<int64_t>(in.u64());
    for (const double v : r.trajectory) {
        // Checked once all is decoded. The problem returned is a fixed string, so the caller has
        // nothing to free.
        if (!isfinite(v)) return "its trajectory holds a value that is not finite";
    }
    // Every pair fed is fused (a row) or lost; each list in order.
    if (fed < 0 || l.rows + l.lost != static_cast<uint64_t>(fed)) return "its pairs fed are not its rows and pairs lost";
    const std::vector<int64_t>* lists[2] = {&r.lost, &r.relocalised};
    for (const std::vector<int64_t>* list : lists) {
        for (size_t k = 0; k < list->size(); ++k) {
            const int64_t n = (*list)[k];
            // Pairs are numbered from 1 and must strictly rise: 3, 7 passes, while 3, 3 or a 0
            // does not.
            if (n < 1 || n > fed || (k > 0 && n <= (*list)[k - 1])) return "its pairs lost or relocalised are out of order";
        }
    }
    return nullptr;
}

// A block's values as a fusion makes them: distances within the band,
// weights up to the most, colours within a byte's levels.
bool usableBlock(const Block& b) {
    for (int k = 0; k < kBlockVoxels; ++k) {
        const Distance& d = b.distance[k];
        // Written as the opposite of what is allowed, so that a value that is not a number fails
        // too: each comparison with it is false.
        if (!(d.sdf >= -1 && d.sdf <= 1 && d.weight >= 0 && d.weight <= kMostWeight)) return false;
        if (b.colourWeight[k] > kMostWeight) return false;
    }
    for (int k = 0; k < 3 * kBlockVoxels; ++k) {
        // Colours are kept in kColourSteps steps to a level, which puts the highest one at 255 *
        // kColourSteps.
        if (b.rgb[k] > 255 * kColourSteps) return false;
    }
    return true;
}

// Fills the resumed fusion's blocks in place and needs the file to stand at the blocks section. On
// false the fusion may be partly filled; loadFusion then returns null instead of it.
bool readBlocks(FILE* file, Fusion& fusion, const Layout& l, char* reason, size_t reasonSize) {
    std::vector<uint8_t> part;
    try {
        part.resize(kBlocksAtATime * kBlockRecordBytes);
    } catch (const std::bad_alloc&) {
        return say(reason, reasonSize, "out of memory to read it");
    }
    uint32_t crc = 0;
    for (uint64_t done = 0; done < l.blocks;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlocksAtATime, l.blocks - done));
        if (!readExactly(file, part.data(), n * kBlockRecordBytes)) return say(reason, reasonSize, "it changed while it was read");
        // Summed again on this second pass and compared only at the end, so values are taken in
        // before the checksum is known. That is why usableBlock looks at each block by itself.
        crc = crc32Of(part.data(), n * kBlockRecordBytes, crc);
        // `done` rises with each block, which lets the messages below name the exact one, counted
        // from 1, and lets the outer loop go on from there.
        for (size_t k = 0; k < n; ++k, ++done) {
            const uint8_t* at = &part[k * kBlockRecordBytes];
            Block* b = nullptr;
            try {
                // The first eight bytes of the record are the key. Null comes back for a key that
                // cannot be used, and the load stops there.
                b = resumedBlock(fusion, static_cast<int64_t>(getU64(at)));
            } catch (const std::bad_alloc&) {
                return say(reason, reasonSize, "out of memory for its blocks");
            }
            if (b == nullptr) {
                snprintf(reason, reasonSize, "its block %.0f is outside its volume or a repeat of one before it",
                         static_cast<double>(done + 1));
                return false;
            }
            at += 8;
            getWords<uint32_t>(at, b->distance, 2 * kBlockVoxels);
            at += 2 * kBlockVoxels * 4;
            getWords<uint16_t>(at, b->rgb, 3 * kBlockVoxels);
            at += 3 * kBlockVoxels * 2;
            memcpy(b->colourWeight, at, kBlockVoxels);
            if (!usableBlock(*b)) {
                snprintf(reason, reasonSize, "its block %.0f holds values no fusion makes", static_cast<double>(done + 1));
                return false;
            }
        }
    }
    uint8_t stored[kCrcBytes];
    if (!readExactly(file, stored, kCrcBytes) || getU32(stored) != crc) {
        return say(reason, reasonSize, "it changed while it was read");
    }
    return true;
}

}  // namespace

// Start with 0; to carry on over more bytes pass the last result, so that two calls over two
// halves give the same as one call over the whole. The digits 123456789 as ASCII give 0xCBF43926.
uint32_t crc32Of(const uint8_t* p, size_t n, uint32_t crc) {
    const CrcTables& tables = crcTables();
    const auto& t = tables.t;
    // Undoes the inversion made on return, which is what lets a result serve as the next call's
    // start.
    crc = ~crc;
    // Eight bytes a round, and the rest singly: 20 bytes take two rounds here and four steps in
    // the loop after it.
    while (n >= 8) {
        // The running CRC mixes with the first four bytes only. They are put together by shifts,
        // so the result does not depend on the host's byte order.
        const uint32_t low = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        // The first byte still has seven after it in the group and so uses t[7]; the last has none
        // and uses t[0].
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Lays out the counts just as saveFusion does, without encoding anything, so it gives the size a
// save of the same fusion and records would have.
double fusionFileBytes(const Fusion& fusion, const ScanRecords& records) {
    FusionCarry carry;
    fusionCarry(fusion, carry);
    return static_cast<double>(layoutOf(fusionVolume(fusion).blocks.size(), carry.kept, records).fileBytes);
}

bool saveFusion(const Fusion& fusion, const ScanRecords& records, const char* path, const FileCalls& files,
                char* reason, size_t reasonSize) {
    // A part row would be written by encodeFront but not counted by layoutOf, and the file would
    // be longer than its header says.
    if (records.trajectory.size() % kTrajectoryValues != 0) return say(reason, reasonSize, "its trajectory is not whole rows");
    Writing w;
    w.volume = &fusionVolume(fusion);
    try {
        FusionCarry carry;
        fusionCarry(fusion, carry);
        const Layout l = layoutOf(w.volume->blocks.size(), carry.kept, records);
        encodeFront(carry, records, l, w.front);
        // Made once at its full size, since nextBytes writes into it without growing it.
        w.part.resize(kBlocksAtATime * kBlockRecordBytes);
        // The total length is known before the first byte goes out. `w` has to outlive this call,
        // which draws the pieces from it through nextBytes.
        return writeWholeFileFrom(path, static_cast<long long>(l.fileBytes), nextBytes, &w, files, reason, reasonSize);
    } catch (const std::bad_alloc&) {
        return say(reason, reasonSize, "out of memory to write it");
    }
}

// Goes from the cheap checks to the costly ones: path, header, budget and length come before any
// section is read, and no volume is made until the checksums have matched. A null handle means
// refused.
FusionHandle loadFusion(const char* path, double budgetBytes, ScanRecords& records, char* reason, size_t reasonSize) {
    std::string realFolder, ledTo;
    OpenFile in;
    // A folder is told apart before its path is taken as a file's (".",
    // resolved, is its own folder, not inside it).
    if (pathKind(path) == PathKind::folder) return refuse(reason, reasonSize, "it is a folder, not a file");
    // openInsideFolder compares resolved paths, so the folder has to be resolved first. A bare
    // file name has "." as its folder.
    if (!resolvedPath(folderOf(path).c_str(), realFolder)) return refuse(reason, reasonSize, "its folder cannot be found");
    // Cleared so that openProblem cannot explain a failure by an error left over from an earlier
    // call.
    errno = 0;
    in.file = openInsideFolder(path, realFolder, &ledTo);
    if (in.file == nullptr) {
        openProblem(path, errno, ledTo, reason, reasonSize);
        return nullptr;
    }
    const long long length = openedLength(in.file);
    uint8_t header[kHeaderBytes];
    const size_t got = static_cast<size_t>(std::min<long long>(length > 0 ? length : 0, kHeaderBytes));
    if (length < 0 || !readExactly(in.file, header, got)) return refuse(reason, reasonSize, "it cannot be read");
    // Compares as many bytes as there are: a file with only the first five right goes on to be
    // reported as cut short, not as foreign. An empty file would match trivially, hence the
    // separate test for it.
    if (memcmp(header, kMagic, std::min(got, sizeof kMagic)) != 0 || got == 0) {
        return refuse(reason, reasonSize, "it is not a korvanel fusion file (its first bytes are not the magic number)");
    }
    if (got < kHeaderBytes) {
        snprintf(reason, reasonSize, "it is cut short: %lld bytes, fewer than its header's %u", length, kHeaderBytes);
        return nullptr;
    }
    Layout l = {};
    if (!checkHeader(header, l, reason, reasonSize)) return nullptr;
    // The budget: the caller's, else the one it was saved with as far as
    // this host can give it.
    const double saved = getF64(header + kBudgetAt);
    // A budget given by the caller is used as it is, even above the host's. Without one, a file
    // saved with 4 GB on a host that can give 2 GB gets 2 GB, and a saved value that is not above
    // zero leaves the choice to the host.
    const double budget = budgetBytes > 0 ? budgetBytes : std::min(saved > 0 ? saved : HUGE_VAL, volumeBudgetBytes());
    // Counted by a block's size in memory, not by its record's size in the file, and rounded down
    // to whole blocks.
    const double mostBlocks = floor(budget / static_cast<double>(sizeof(Block)));
    if (!(static_cast<double>(l.blocks) <= mostBlocks)) {
        snprintf(reason, reasonSize,
                 "it holds %.0f blocks (%.0f MB), more than the budget of %.0f MB (%s)", static_cast<double>(l.blocks),
                 static_cast<double>(l.blocks) * sizeof(Block) / 1048576, budget / 1048576,
                 budgetBytes > 0 ? "as given" : "the one it was saved with, as far as this host can give it");
        return nullptr;
    }
    // Its length once the counts are known to fit: a header claiming more
    // blocks than any budget is refused as that, whatever follows it.
    if (!checkLength(length, l.fileBytes, reason, reasonSize)) return nullptr;
    // These two sections are read whole into memory. The state has a fixed size and the blocks are
    // held to the budget, so neither needs counting here.
    const double smallBytes = static_cast<double>(l.bytes[kViewsSection]) + static_cast<double>(l.bytes[kRecordsSection]);
    const double memory = hostMemoryBytes();
    // They may take a quarter of the host's memory: 2 GB where there are 8. A memory size of 0
    // counts as unknown and leaves only the first limit, which keeps the later casts to size_t
    // from cutting a size short.
    if (smallBytes > static_cast<double>(SIZE_MAX / 4) || (memory > 0 && smallBytes > memory / 4)) {
        return refuse(reason, reasonSize, "its kept views and records are larger than this host's memory holds");
    }
    if (!checkSections(in.file, l, reason, reasonSize)) return nullptr;
    // Back to the state section for the second pass, as checkSections has left the file at its
    // end. From here the sections must be read in the order they were written.
    if (fseek(in.file, kHeaderBytes, SEEK_SET) != 0) return refuse(reason, reasonSize, "it cannot be read again");
    try {
        std::vector<uint8_t> bytes;
        FusionCarry carry;
        if (!readSection(in.file, l.bytes[kStateSection], bytes, reason, reasonSize)) return nullptr;
        if (!decodeState(bytes.data(), carry)) return refuse(reason, reasonSize, "its state holds flags no fusion has");
        // Set before fusionCarryProblem and resumeFusion see the carry, so that it agrees with the
        // budget they are given, not with the one the file was saved with.
        carry.budgetBytes = budget;
        if (!readSection(in.file, l.bytes[kViewsSection], bytes, reason, reasonSize)) return nullptr;
        decodeViews(bytes.data(), l, carry.kept);
        if (!readSection(in.file, l.bytes[kRecordsSection], bytes, reason, reasonSize)) return nullptr;
        // Decoded into a local, so the caller's records are not touched if a later step fails.
        ScanRecords read;
        if (const char* problem = decodeRecords(bytes.data(), l, static_cast<int64_t>(getU64(header + kFedAt)), read)) {
            return refuse(reason, reasonSize, problem);
        }
        // Assigning an empty vector gives the memory back, where clear would keep it, before the
        // volume is made.
        bytes = std::vector<uint8_t>();
        if (const char* problem = fusionCarryProblem(carry, budget)) {
            snprintf(reason, reasonSize, "its state cannot be carried on: %s", problem);
            return nullptr;
        }
        FusionHandle fusion = resumeFusion(carry, budget);
        if (fusion == nullptr) return refuse(reason, reasonSize, "out of memory for its volume");
        if (!readBlocks(in.file, *fusion, l, reason, reasonSize)) return nullptr;
        // The last step before returning, once all the blocks are in and their checksum has
        // matched.
        records = std::move(read);
        return fusion;
    } catch (const std::bad_alloc&) {
        return refuse(reason, reasonSize, "out of memory to read it");
    }
}
