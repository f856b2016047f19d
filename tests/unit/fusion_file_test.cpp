// A fusion saved and carried on (io/fusion_file.h): what comes back is what
// was saved, to the bit, and carries on as the fusion would have; the file
// is little-endian and about the size of the blocks; and the hostile files
// of tests/cases/hostile_fusion_file_cases.txt are each refused with their
// reason, quickly, in little memory, nothing left open.

#include <gtest/gtest.h>
#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fusion_fixtures.h"
#include "io/fusion_file.h"
#include "io/whole_file.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each instance, removed with its contents when the scope ends, also
// when an ASSERT leaves the test early.
struct Folder {
    std::string path;
    Folder() {
        // mkdtemp writes the name it picks over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/korvanel-fusion-file-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path); }
};

// A file that cannot be opened reads as empty, so callers have to check the size before they look
// at fields.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Fuses `f` at the room's time `seconds` (its noise drawn for `n`), tracked
// or at the truth's pose, into `records` as korvanel_fuse keeps them.
void feed(Fusion& fusion, double seconds, uint32_t n, bool given, ScanRecords& records) {
    const Frame f = roomFrame(seconds, n);
    // The pose is taken relative to the camera at time 0, which makes the truth at 0 seconds the
    // identity.
    const RigidPose truth = composePoses(inversePose(roomCameraPose(0)), roomCameraPose(seconds));
    FrameOutcome outcome;
    // A failed ASSERT returns from feed only; the calling test goes on.
    ASSERT_TRUE(fuseFrame(fusion, f.depth.data(), f.colour.data(), given ? &truth : nullptr, outcome));
    // Counted before the outcome is looked at, so `lost` holds numbers from 1: if the second pair
    // is lost, it gains a 2.
    ++records.fed;
    if (!outcome.fused) {
        records.lost.push_back(records.fed);
        return;
    }
    double q[4];
    quaternionFromRotation(outcome.colourPose.rotation, q);
    // Time, position and quaternion make 1 + 3 + 4 = 8 doubles, the 64 bytes a row that
    // sectionStarts reckons with.
    const double row[kTrajectoryValues] = {seconds, outcome.colourPose.translation[0], outcome.colourPose.translation[1],
                                           outcome.colourPose.translation[2], q[0], q[1], q[2], q[3]};
    records.trajectory.insert(records.trajectory.end(), row, row + kTrajectoryValues);
}

// The hostile cases' fixture (the table's header says it).
FusionHandle fixtureFusion(ScanRecords& records) {
    // Four pairs are fed and the second has no depth at all, so the records hold 4 fed, 3
    // trajectory rows and 1 lost. The header checks below, and cases that name places in the file,
    // rest on this sequence.
    FusionHandle fusion = startFusion(openVolumeSpec(0.08), nominalCamera(), kTestBudget);
    feed(*fusion, 0, 0, false, records);
    const std::vector<double> zeros(kFramePixels, 0), black(kColourSamples, 0);
    FrameOutcome outcome;
    EXPECT_TRUE(fuseFrame(*fusion, zeros.data(), black.data(), nullptr, outcome));
    EXPECT_FALSE(outcome.fused);
    ++records.fed;
    records.lost.push_back(records.fed);
    feed(*fusion, 1.0 / 30, 1, false, records);
    feed(*fusion, 2.0 / 30, 2, false, records);
    return fusion;
}

bool sameMesh(const Mesh& a, const Mesh& b) {
    // Two empty meshes do not count as the same, as a comparison of nothing with nothing would
    // pass without showing anything.
    return a.vertices == b.vertices && a.colours == b.colours && a.faces == b.faces && !a.faces.empty();
}

bool save(const Fusion& fusion, const ScanRecords& records, const std::string& path) {
    char reason[512] = "";
    const bool saved = saveFusion(fusion, records, path.c_str(), systemFileCalls(), reason, sizeof reason);
    EXPECT_TRUE(saved) << reason;
    return saved;
}

// Reports a refusal with its reason but still returns null, so callers have to check before they
// dereference.
FusionHandle load(const std::string& path, ScanRecords& records, double budget = 0) {
    char reason[512] = "";
    FusionHandle f = loadFusion(path.c_str(), budget, records, reason, sizeof reason);
    EXPECT_NE(f, nullptr) << reason;
    return f;
}

// ---- The hostile cases ----

uint64_t u64At(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    // Goes from the highest byte down, so the result does not depend on the host's byte order:
    // bytes 01 02 followed by six zeros give 0x0201, or 513.
    for (int k = 7; k >= 0; --k) v = (v << 8) | b[at + k];
    return v;
}
// Reads eight bytes even for a four-byte field, so `at` + 8 has to lie within the buffer.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint32_t>(u64At(b, at) & 0xFFFFFFFFu); }
void putLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    // With `bytes` 4 the upper half of the value is dropped.
    for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Where each section starts, from the header's counts (docs/fusion-file.md):
// header, state, views, records, blocks, end; each section but the header
// followed by its 4-byte CRC.
std::vector<size_t> sectionStarts(const std::vector<uint8_t>& b) {
    // Needs the whole 128-byte header in `b`. Only the counts are read, so the starts come out
    // even if the sections themselves are cut or damaged.
    const uint64_t blocks = u64At(b, 24), views = u32At(b, 40), cells = u32At(b, 44), rows = u64At(b, 56),
                   lost = u64At(b, 64), relocalised = u64At(b, 72), stateBytes = u32At(b, 80);
    // The header's CRC lies inside its 128 bytes, at 124, so the state follows with no 4 added.
    std::vector<size_t> at = {0, 128};
    at.push_back(at.back() + stateBytes + 4);
    // Two views of 10 cells each take 2 * (96 + 80) + 4 = 356 bytes.
    at.push_back(at.back() + views * (96 + 8 * cells) + 4);
    at.push_back(at.back() + rows * 64 + 8 * (lost + relocalised) + 4);
    // A block is its 8-byte key and 7680 bytes of voxels; three take 3 * 7688 + 4 = 23068 bytes
    // with the CRC. The entry this gives is the end of the file.
    at.push_back(at.back() + blocks * 7688 + 4);
    return at;
}

// Turns a section's name and an offset into a position: "blocks+8" is just past the first block's
// key, "end-4" the start of the last CRC. The sign is required, even for an offset of 0.
size_t place(const std::vector<uint8_t>& b, const std::string& text) {
    const char* const names[] = {"header", "state", "views", "records", "blocks", "end"};
    const size_t sign = text.find_first_of("+-");
    const std::vector<size_t> starts = sectionStarts(b);
    for (int s = 0; s < 6; ++s) {
        if (text.compare(0, sign, names[s]) != 0) continue;
        const long long k = strtoll(text.c_str() + sign + 1, nullptr, 10);
        return text[sign] == '+' ? starts[s] + k : starts[s] - k;
    }
    ADD_FAILURE() << "no place " << text;
    return 0;
}

// The CRC of the section holding `at` (the header's own) made again.
void recheck(std::vector<uint8_t>& b, size_t at) {
    const std::vector<size_t> starts = sectionStarts(b);
    if (at < 128) {
        // The header's CRC covers the 124 bytes before it.
        putLE(b, 124, crc32Of(b.data(), 124, 0), 4);
        return;
    }
    for (size_t s = 1; s + 1 < starts.size(); ++s) {
        // The section's own CRC bytes are left out of the range, so a case that writes there keeps
        // the CRC it wrote.
        if (at >= starts[s] && at < starts[s + 1] - 4) {
            putLE(b, starts[s + 1] - 4, crc32Of(&b[starts[s]], starts[s + 1] - 4 - starts[s], 0), 4);
        }
    }
}

// The file the case's change makes at `path`, from the sound save `sound`
// (a file in `elsewhere` for the link).
void makeCase(const std::string& change, const std::vector<uint8_t>& sound, const std::string& path,
              const std::string& elsewhere) {
    std::vector<uint8_t> b = sound;
    const size_t at = change.find('@'), equals = change.find('=');
    // The operation ends at the first '@' or '=': "pad=100" gives "pad" and "u32@state+0=5" gives
    // "u32". An absent sign is npos, the largest value, so min() passes it over, and with neither
    // the whole text is the operation.
    const std::string op = change.substr(0, std::min(at, equals));
    if (op == "folder") {
        fs::create_directory(path);
    } else if (op == "fifo") {
        // Nothing ever writes to this fifo, so a plain blocking open for reading would wait on it
        // for ever.
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else if (op == "link-out") {
        // The link's target is a sound save, so a refusal has to be about the link and not about
        // what it leads to.
        writeBytes(elsewhere, sound);
        fs::create_symlink(elsewhere, path);
    } else if (op == "missing") {
    } else if (op == "sound") {
        writeBytes(path, b);
    } else if (op == "pad") {
        // The length in the header stays as it was, so the file is longer than it claims.
        b.resize(b.size() + strtoul(change.c_str() + equals + 1, nullptr, 10), 0);
        writeBytes(path, b);
    } else {
        // The place runs from '@' to '=', or to the end of the text for changes without a value.
        // For those `value` points at the start of the text, and the branches for cut and flip do
        // not use it.
        const size_t where = place(b, change.substr(at + 1, equals == std::string::npos ? std::string::npos : equals - at - 1));
        const char* value = change.c_str() + equals + 1;
        if (op == "cut") {
            b.resize(where);
        } else if (op == "flip") {
            // No CRC is made again here, so the stored one disagrees with the bytes.
            b[where] ^= 0xFF;
        } else if (op == "u32" || op == "u64") {
            putLE(b, where, strtoull(value, nullptr, 10), op == "u32" ? 4 : 8);
            // With the CRC made to agree, a refusal has to come from the value itself.
            recheck(b, where);
        } else if (op == "f32") {
            // strtod also reads "nan" and "inf", so a case can ask for those; the bits are then
            // copied as they are.
            const float v = static_cast<float>(strtod(value, nullptr));
            uint32_t bits;
            memcpy(&bits, &v, 4);
            putLE(b, where, bits, 4);
            recheck(b, where);
        } else if (op == "f64") {
            const double v = strtod(value, nullptr);
            uint64_t bits;
            memcpy(&bits, &v, 8);
            putLE(b, where, bits, 8);
            recheck(b, where);
        } else if (op == "count") {
            const char* times = strchr(value, 'x');
            const uint64_t v = strtoull(value, nullptr, 10), each = strtoull(times + 1, nullptr, 10);
            // Keeps the file length in the header in step with the changed count: going from 3 to
            // 5 at 7688 bytes each adds 15376. A lower count works too, as the unsigned difference
            // wraps and the sum wraps back. It has to come before the count is overwritten,
            // because it reads the old one.
            putLE(b, 16, u64At(b, 16) + (v - u64At(b, where)) * each, 8);
            putLE(b, where, v, 8);
            recheck(b, where);
        } else {
            ADD_FAILURE() << "no change " << change;
        }
        writeBytes(path, b);
    }
}

std::vector<std::vector<std::string>> readRows(const std::string& path) {
    std::ifstream in(path);
    // A missing table fails the test here; without this it would look like a table with no cases.
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        // Text from '#' on is dropped; with no '#', find gives npos and the whole line is kept.
        std::istringstream fields(line.substr(0, line.find('#')));
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

long peakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // On Linux this is in kilobytes, and it is the highest the process has reached: it never
    // falls, so only growth beyond the earlier peak shows.
    return usage.ru_maxrss;
}

int openDescriptors() {
    int n = 0;
    // The descriptor that reads the directory is listed as well, in each count alike, so it is the
    // difference between two counts that matters.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
    return n;
}

}  // namespace

TEST(FusionFile, ItsCrcIsZlibsAndItsFieldsLittleEndian) {
    const char check[] = "123456789";
    // The length 9 leaves out the literal's closing zero. The expected value is the usual check
    // value for CRC-32.
    EXPECT_EQ(crc32Of(reinterpret_cast<const uint8_t*>(check), 9, 0), 0xCBF43926u);
    // Carried on across calls as one run.
    EXPECT_EQ(crc32Of(reinterpret_cast<const uint8_t*>(check) + 4, 5, crc32Of(reinterpret_cast<const uint8_t*>(check), 4, 0)),
              0xCBF43926u);
    Folder folder;
    ScanRecords records;
    FusionHandle fusion = fixtureFusion(records);
    ASSERT_TRUE(save(*fusion, records, folder.path + "/a.fusion"));
    const std::vector<uint8_t> b = readBytes(folder.path + "/a.fusion");
    ASSERT_GE(b.size(), 128u);
    const uint8_t magic[8] = {0x89, 'K', 'V', 'F', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(memcmp(b.data(), magic, 8), 0);
    EXPECT_EQ(u32At(b, 8), kFusionFileVersion);
    EXPECT_EQ(u64At(b, 16), b.size());
    EXPECT_EQ(u64At(b, 24), fusionVolume(*fusion).blocks.size());
    EXPECT_EQ(u64At(b, 48), 4u);  // pairs fed
    EXPECT_EQ(u64At(b, 56), 3u);  // rows
    // Ties sectionStarts to what saveFusion writes; the hostile cases would change the wrong bytes
    // if the two drifted apart.
    EXPECT_EQ(sectionStarts(b).back(), b.size());
    // The first block's key, and its first voxel's distance as a float.
    const size_t blocks = sectionStarts(b)[4];
    EXPECT_EQ(static_cast<int64_t>(u64At(b, blocks)), fusionVolume(*fusion).keys[0]);
    const uint32_t bits = u32At(b, blocks + 8);
    float sdf;
    memcpy(&sdf, &bits, 4);
    EXPECT_EQ(sdf, fusionVolume(*fusion).blocks[0]->distance[0].sdf);
}

TEST(FusionFile, WhatComesBackIsWhatWasSavedAndSavesToTheSameBytes) {
    Folder folder;
    ScanRecords records;
    FusionHandle fusion = startFusion(roomVolume(0.04), nominalCamera(), kTestBudget);
    for (int k = 0; k < 8; ++k) feed(*fusion, k / 15.0, static_cast<uint32_t>(k), false, records);
    ASSERT_TRUE(save(*fusion, records, folder.path + "/a.fusion"));
    ScanRecords back;
    FusionHandle loaded = load(folder.path + "/a.fusion", back);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(back.fed, records.fed);
    EXPECT_EQ(back.trajectory, records.trajectory);
    EXPECT_EQ(back.lost, records.lost);
    EXPECT_TRUE(sameMesh(meshOf(*loaded), meshOf(*fusion)));
    EXPECT_EQ(fusionVolume(*loaded).keys, fusionVolume(*fusion).keys);
    // A second save shows what the comparisons above could miss: anything written to the file that
    // the load dropped or changed.
    ASSERT_TRUE(save(*loaded, back, folder.path + "/b.fusion"));
    EXPECT_EQ(readBytes(folder.path + "/b.fusion"), readBytes(folder.path + "/a.fusion"));
    // A file about the size of its blocks.
    const double blockBytes = static_cast<double>(fusionVolume(*fusion).blocks.size() * sizeof(Block));
    const double fileBytes = static_cast<double>(readBytes(folder.path + "/a.fusion").size());
    EXPECT_EQ(fileBytes, fusionFileBytes(*fusion, records));
    // Header, state, views and records together have to stay within a tenth of the blocks' size.
    EXPECT_LT(fabs(fileBytes - blockBytes), 0.1 * blockBytes) << fileBytes << " bytes for " << blockBytes;
}

TEST(FusionFile, AFusionCarriedOnIsTheOneThatWentOn) {
    // At the truth's poses the carried-on scan is the same to the bit as
    // the one that never stopped; tracked, it follows the path as closely.
    for (const bool given : {true, false}) {
        Folder folder;
        ScanRecords whole, first;
        FusionHandle once = startFusion(roomVolume(0.04), nominalCamera(), kTestBudget);
        FusionHandle before = startFusion(roomVolume(0.04), nominalCamera(), kTestBudget);
        for (int k = 0; k < 6; ++k) {
            feed(*once, k / 15.0, static_cast<uint32_t>(k), given, whole);
            feed(*before, k / 15.0, static_cast<uint32_t>(k), given, first);
        }
        ASSERT_TRUE(save(*before, first, folder.path + "/half.fusion"));
        // The saved fusion is gone before the load, so the one carried on can rest only on the
        // file.
        before.reset();
        ScanRecords carried;
        // The load fills `carried` with the first six frames' records and the later feeds append
        // to them, so its rows can be set beside those of the unbroken scan.
        FusionHandle after = load(folder.path + "/half.fusion", carried);
        ASSERT_NE(after, nullptr);
        for (int k = 6; k < 12; ++k) {
            feed(*once, k / 15.0, static_cast<uint32_t>(k), given, whole);
            feed(*after, k / 15.0, static_cast<uint32_t>(k), given, carried);
        }
        EXPECT_TRUE(carried.lost.empty()) << given;
        ASSERT_EQ(carried.trajectory.size(), whole.trajectory.size());
        if (given) {
            EXPECT_EQ(carried.trajectory, whole.trajectory);
            EXPECT_TRUE(sameMesh(meshOf(*after), meshOf(*once)));
            continue;
        }
        double apart = 0;
        for (size_t r = 0; r < whole.trajectory.size(); r += kTrajectoryValues) {
            const double* a = &whole.trajectory[r];
            const double* b = &carried.trajectory[r];
            // The largest distance between the positions, values 1 to 3 of a row, at any frame.
            // Rows match by index because the sizes were found equal above.
            apart = std::max(apart, sqrt((a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]) +
                                         (a[3] - b[3]) * (a[3] - b[3])));
        }
        EXPECT_LT(apart, 0.002);
    }
}

TEST(FusionFile, ASaveThatCannotBeWrittenLeavesNothing) {
    Folder folder;
    ScanRecords records;
    FusionHandle fusion = fixtureFusion(records);
    char reason[512] = "";
    EXPECT_FALSE(saveFusion(*fusion, records, (folder.path + "/no/such/folder/a.fusion").c_str(), systemFileCalls(),
                            reason, sizeof reason));
    // Here the target is itself an existing folder, where the first attempt lacked the parent
    // folders.
    EXPECT_FALSE(saveFusion(*fusion, records, folder.path.c_str(), systemFileCalls(), reason, sizeof reason));
    EXPECT_NE(strstr(reason, "folder"), nullptr) << reason;
    // Asks for an empty folder and not just for no a.fusion, so a temporary file left behind would
    // fail it too.
    EXPECT_TRUE(fs::is_empty(folder.path));
}

TEST(FusionFile, EachHostileFileIsRefusedQuicklyInLittleMemoryNothingLeftOpen) {
    // `other` holds the targets of the links, outside the folder the cases are loaded from.
    Folder folder, other;
    ScanRecords records;
    FusionHandle fusion = fixtureFusion(records);
    ASSERT_TRUE(save(*fusion, records, folder.path + "/sound.fusion"));
    const std::vector<uint8_t> sound = readBytes(folder.path + "/sound.fusion");
    // With no view the section would be 4 bytes, its CRC alone, and cases that change a view would
    // land elsewhere.
    ASSERT_GT(sectionStarts(sound)[3] - sectionStarts(sound)[2], 600u) << "the fixture keeps a view";
    // Loaded once first: what the first load sets up for good (tables,
    // the team's threads) is not counted against the cases.
    {
        ScanRecords unused;
        load(folder.path + "/sound.fusion", unused);
    }
    const long peakBefore = peakKilobytes();
    const int open = openDescriptors();
    int cases = 0;
    for (const std::vector<std::string>& row :
         readRows(std::string(KORVANEL_CASES_DIR) + "/hostile_fusion_file_cases.txt")) {
        ASSERT_GE(row.size(), 3u) << row[0];
        // From the third column on, the row holds text that the reason has to contain; it was
        // split at spaces and is joined again with single ones.
        std::string word = row[2];
        for (size_t k = 3; k < row.size(); ++k) word += " " + row[k];
        const std::string path = folder.path + "/" + row[0] + ".fusion";
        makeCase(row[1], sound, path, other.path + "/" + row[0] + ".fusion");
        ScanRecords back;
        char reason[512] = "";
        const auto started = std::chrono::steady_clock::now();
        FusionHandle f = loadFusion(path.c_str(), 0, back, reason, sizeof reason);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A "-" marks a file that has to load.
        if (word == "-") {
            EXPECT_NE(f, nullptr) << row[0] << ": " << reason;
        } else {
            EXPECT_EQ(f, nullptr) << row[0];
            EXPECT_NE(strstr(reason, word.c_str()), nullptr) << row[0] << ": " << reason;
        }
        EXPECT_LT(seconds, 1) << row[0];
        // Checked while `f` is still alive, so a file that a loaded fusion kept open would count
        // as well.
        EXPECT_EQ(openDescriptors(), open) << row[0];
        ++cases;
    }
    // Guards against a table that is cut short or misread, with which the loop would pass having
    // tried little.
    EXPECT_GT(cases, 30);
    // AddressSanitizer holds on to what is freed (its quarantine): the
    // peak there is no measure of what the cases took.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peakKilobytes() - peakBefore, 10 * 1024) << "kB more at the peak";
#else
    (void)peakBefore;
#endif
}
