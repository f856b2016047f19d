// Saving a fusion of 40,000 blocks (a room at 1 cm holds about that many)
// and carrying it on from its file, on one core, against floors measured
// in the same run on the same bytes: a memcpy of them, a plain write of
// them to a new file in the same folder (fwrite, fflush, fclose), and a
// plain read of that file into fresh memory.  Each figure is the best of
// a few runs; the ratios say what the format's encoding, checksums, the
// write aside and the checks on reading cost beyond moving the bytes.
//   fusion_file_bench [FOLDER]   (default: the system's temporary folder)

#include <math.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "io/file_calls.h"
#include "io/fusion_file.h"

namespace {

constexpr int kBlocks = 40000;
constexpr int kRuns = 3;
constexpr double kGoalSeconds = 2;
constexpr double kBudgetBytes = 2e9;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The sensor's nominal camera.
CameraModel nominalCamera() {
    const double values[kCameraModelValues] = {571.26, 571.26, 319.5, 239.5, 531.15, 531.15, 319.5, 239.5, 1, 0,
                                               0,      0,      1,     0,     0,      0,      1,     -0.025, 0, 0};
    return cameraModelFromValues(values);
}

// A fusion of kBlocks blocks side by side, their voxels of values a
// fusion makes (distances in the band, weights up to the most, colours).
FusionHandle madeFusion() {
    FusionCarry carry = {};
    carry.spec = openVolumeSpec(0.01);
    carry.model = nominalCamera();
    carry.depthPose = carry.lastMotion = carry.foundPose = kIdentityPose;
    FusionHandle fusion = resumeFusion(carry, kBudgetBytes);
    if (fusion == nullptr) return nullptr;
    const int64_t along = int64_t(1) << 16;  // blocks along an axis of the open volume
    uint32_t seed = 1;
    for (int k = 0; k < kBlocks; ++k) {
        const int64_t x = k % 200, y = (k / 200) % 200, z = k / 40000;
        Block* b = resumedBlock(*fusion, ((z + along / 2) * along + y + along / 2) * along + x + along / 2);
        if (b == nullptr) return nullptr;
        for (int v = 0; v < kBlockVoxels; ++v) {
            seed = seed * 1664525u + 1013904223u;
            b->distance[v].sdf = static_cast<float>(seed >> 8) / 16777216.0f * 2 - 1;
            b->distance[v].weight = static_cast<float>(seed % kMostWeight);
            b->colourWeight[v] = static_cast<uint8_t>(seed % kMostWeight);
            for (int p = 0; p < 3; ++p) b->rgb[3 * v + p] = static_cast<uint16_t>((seed >> (8 * p)) % (255 * kColourSteps));
        }
    }
    return fusion;
}

double best(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : (getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp");
    // One core: the save and the load are single-threaded, and the floors
    // must not be helped by others.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    FusionHandle fusion = madeFusion();
    if (fusion == nullptr) {
        fprintf(stderr, "cannot make the fusion\n");
        return 1;
    }
    const ScanRecords records;
    const double bytes = fusionFileBytes(*fusion, records);
    const double blockBytes = static_cast<double>(kBlocks) * sizeof(Block);
    const std::string path = folder + "/korvanel-bench.fusion", plain = folder + "/korvanel-bench.plain";
    std::vector<uint8_t> source(static_cast<size_t>(bytes), 1), copy(static_cast<size_t>(bytes));
    std::vector<double> save, load, memcpyRuns, writeRuns, readRuns;
    char reason[512];
    for (int run = 0; run < kRuns; ++run) {
        Clock::time_point t = Clock::now();
        if (!saveFusion(*fusion, records, path.c_str(), systemFileCalls(), reason, sizeof reason)) {
            fprintf(stderr, "save: %s\n", reason);
            return 1;
        }
        save.push_back(seconds(t));
        t = Clock::now();
        ScanRecords back;
        FusionHandle loaded = loadFusion(path.c_str(), kBudgetBytes, back, reason, sizeof reason);
        load.push_back(seconds(t));
        if (loaded == nullptr) {
            fprintf(stderr, "load: %s\n", reason);
            return 1;
        }
        loaded.reset();

        t = Clock::now();
        memcpy(copy.data(), source.data(), source.size());
        memcpyRuns.push_back(seconds(t));
        remove(plain.c_str());
        t = Clock::now();
        FILE* out = fopen(plain.c_str(), "wb");
        const bool written = out != nullptr && fwrite(source.data(), 1, source.size(), out) == source.size() &&
                             fflush(out) == 0;
        if (out != nullptr) fclose(out);
        writeRuns.push_back(seconds(t));
        t = Clock::now();
        FILE* in = fopen(plain.c_str(), "rb");
        std::vector<uint8_t> fresh(source.size());
        const bool read = in != nullptr && fread(fresh.data(), 1, fresh.size(), in) == fresh.size();
        if (in != nullptr) fclose(in);
        readRuns.push_back(seconds(t));
        if (!written || !read) {
            fprintf(stderr, "the floor's file could not be written and read\n");
            return 1;
        }
    }
    remove(path.c_str());
    remove(plain.c_str());
    printf("fusion file: %d blocks, %.1f MB of blocks, a file of %.1f MB (%.2f%% more), best of %d on one core\n",
           kBlocks, blockBytes / 1e6, bytes / 1e6, 100 * (bytes / blockBytes - 1), kRuns);
    printf("  memcpy of the bytes  %7.3f s\n", best(memcpyRuns));
    printf("  plain write          %7.3f s\n", best(writeRuns));
    printf("  plain read           %7.3f s\n", best(readRuns));
    printf("  save                 %7.3f s  %5.2f x the plain write, %6.1f x the memcpy  (goal under %.0f s: %s)\n",
           best(save), best(save) / best(writeRuns), best(save) / best(memcpyRuns), kGoalSeconds,
           best(save) < kGoalSeconds ? "met" : "MISSED");
    printf("  resume               %7.3f s  %5.2f x the plain read,  %6.1f x the memcpy  (goal under %.0f s: %s)\n",
           best(load), best(load) / best(readRuns), best(load) / best(memcpyRuns), kGoalSeconds,
           best(load) < kGoalSeconds ? "met" : "MISSED");
    return 0;
}
