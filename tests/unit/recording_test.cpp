// Recording a pair: what lands on disk (read back strictly), and a file
// layer that fails its Nth open, write, rename or append, after each of
// which the recording must be exactly as it was before the call.

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/file_calls.h"
#include "geometry/frame_grid.h"
#include "support/parallel_tasks.h"
#include "png_reader_strict.h"
#include "io/recording.h"

namespace {

// Checks recordFramePair against real temporary folders: what one pair adds to the disk, what a
// repeated time does, and what remains when one file call fails. A test builds a folder with
// freshRecording, records through record, compares snapshot maps taken before and after, and
// removes the folder. The failing file calls are plain functions with no state of their own, so
// they read the globals fault, failAt and calls, which a test sets before it records.
std::string readFile(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "(missing)";
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

// Every file under `folder` with its bytes.
void snapshot(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>& files) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        // A folder shows up just as the prefix of its files, such as rgb/5.000000.png, so an empty
        // one adds nothing to the map.
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            snapshot(path, prefix + name + "/", files);
        } else {
            files[prefix + name] = readFile(path);
        }
    }
    closedir(dir);
}

std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    snapshot(folder, "", files);
    return files;
}

// A fresh recording folder: image folders and index files with a header.
std::string freshRecording() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array; the string
    // copies it before the array goes out of scope.
    char name[] = "/tmp/korvanel-recording-XXXXXX";
    const char* made = mkdtemp(name);
    EXPECT_NE(made, nullptr);
    const std::string folder = made;
    for (const char* sub : kRecordingImageFolders) mkdir((folder + "/" + sub).c_str(), 0777);
    for (const char* index : kRecordingIndexFiles) {
        FILE* f = fopen((folder + "/" + index).c_str(), "wb");
        fputs("# header\n", f);
        fclose(f);
    }
    return folder;
}

// Files go before folders because rmdir takes only empty ones; the snapshot's keys are already
// paths relative to the folder.
void removeRecording(const std::string& folder) {
    for (const auto& [name, bytes] : snapshot(folder)) unlink((folder + "/" + name).c_str());
    for (const char* sub : kRecordingImageFolders) rmdir((folder + "/" + sub).c_str());
    rmdir(folder.c_str());
}

CameraModel nominal() {
    const double values[kCameraModelValues] = {571.26, 571.26, 319.5, 239.5, 531.15, 531.15, 319.5, 239.5, 1, 0,
                                               0,      0,      1,     0,     0,      0,      1,     -0.025, 0, 0};
    return cameraModelFromValues(values);
}

struct Pair {
    std::vector<double> depth = std::vector<double>(kFramePixels);
    std::vector<double> colour = std::vector<double>(kColourSamples);
};

// Readings across the whole 12 bits with holes; colour samples off the
// whole numbers and outside 0..255.
Pair aPair() {
    Pair p;
    // Readings run from 400 to 4089 in steps of 7: k = 1 gives 407, and k = 528 wraps back to 400.
    // Every 29th pixel, from 0 on, is a hole.
    for (int k = 0; k < kFramePixels; ++k) p.depth[k] = k % 29 == 0 ? 0 : 400 + (k * 7) % 3696;
    const double odd[] = {-3, 0.5, 1.5, 254.5, 300};
    for (int k = 0; k < kColourSamples; ++k) p.colour[k] = k % 101 == 0 ? odd[(k / 101) % 5] : (k * 13) % 256;
    return p;
}

// The file layer that fails: the `failAt`th call of the kind chosen fails
// (1-based; 0 never), the others go to the system's.
enum class Fault { open, write, rename, append };
Fault fault;
std::atomic<int> calls{0};
int failAt = 0;

// The kind is tested first, so calls of other kinds leave the counter alone. Just the call whose
// number equals failAt fails; later ones go through, so any undoing that follows meets a working
// file layer.
bool failsNow(Fault kind) { return kind == fault && ++calls == failAt; }

FILE* faultyCreate(const char* path) {
    if (failsNow(Fault::open)) {
        errno = EACCES;
        return nullptr;
    }
    // Write faults are counted by file created, not by write: failAt = 2 spoils the second file as
    // a whole.
    if (fault == Fault::write && ++calls == failAt) {
        // The name is claimed, as a real create does, but every byte fails.
        FILE* made = systemFileCalls().createNew(path);
        if (made != nullptr) fclose(made);
        // Writing to /dev/full gives ENOSPC, but stdio buffers, so the error may first show at a
        // flush or at fclose. The empty file made above keeps its name until the caller removes
        // it.
        FILE* full = fopen("/dev/full", "wb");
        return full;
    }
    return systemFileCalls().createNew(path);
}
bool faultyRename(const char* from, const char* to) {
    if (failsNow(Fault::rename)) {
        errno = EACCES;
        return false;
    }
    return systemFileCalls().renameNoReplace(from, to);
}
bool faultyAppend(const char* path, const char* bytes, size_t size) {
    if (failsNow(Fault::append)) {
        // Half the line reaches the file before the disk fills.
        systemFileCalls().append(path, bytes, size / 2);
        // Set after the partial append, whose own system calls could otherwise change errno.
        errno = ENOSPC;
        return false;
    }
    return systemFileCalls().append(path, bytes, size);
}

FileCalls faultyCalls() {
    // This local hides the global counter of the same name, which is not touched here; members not
    // replaced below stay the system's.
    FileCalls calls = systemFileCalls();
    calls.createNew = faultyCreate;
    calls.renameNoReplace = faultyRename;
    calls.append = faultyAppend;
    return calls;
}

bool record(const std::string& folder, double stamp, const Pair& p, const FileCalls& files, std::string* why = nullptr) {
    // Built at the first call and reused by later ones, so calls to record must not overlap.
    static auto scratch = std::make_unique<PointCloudScratch>();
    char reason[512] = "";
    const bool ok = recordFramePair(folder.c_str(), stamp, p.depth.data(), p.colour.data(), nominal(), *scratch, files,
                                    reason, sizeof reason);
    if (why != nullptr) *why = reason;
    return ok;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

TEST(RecordFramePair, WritesThreeImagesAndTheirIndexLines) {
    const std::string folder = freshRecording();
    const Pair p = aPair();
    ASSERT_TRUE(record(folder, 1700000000.5, p, systemFileCalls()));
    const char* name = "1700000000.500000";
    EXPECT_EQ(readFile(folder + "/rgb.txt"), std::string("# header\n") + name + " rgb/" + name + ".png\n");
    EXPECT_EQ(readFile(folder + "/depth.txt"), std::string("# header\n") + name + " depth/" + name + ".png\n");
    EXPECT_EQ(readFile(folder + "/associations.txt"),
              std::string("# header\n") + name + " rgb/" + name + ".png " + name + " depth/" + name + ".png\n");

    const auto colour = readPngStrictly(bytesOf(readFile(folder + "/rgb/" + name + ".png")), 3, 8);
    ASSERT_EQ(colour.size(), static_cast<size_t>(kColourSamples));
    for (int k = 0; k < kColourSamples; ++k) {
        const double s = p.colour[k];
        // Samples are clamped and halves round up: -3 is stored as 0, 0.5 as 1, 1.5 as 2, 254.5 as
        // 255 and 300 as 255.
        ASSERT_EQ(colour[k], s <= 0 ? 0 : (s >= 255 ? 255 : static_cast<int>(s + 0.5))) << k;
    }
    // The module's own depth frame, exactly, in the sensor's pixel order.
    const auto sensor = readPngStrictly(bytesOf(readFile(folder + "/sensor-depth/" + name + ".png")), 1, 16);
    ASSERT_EQ(sensor.size(), static_cast<size_t>(2 * kFramePixels));
    // PNG keeps 16-bit samples high byte first: 4089 is stored as 15, 249, and 15 * 256 + 249
    // gives it back.
    for (int k = 0; k < kFramePixels; ++k) ASSERT_EQ((sensor[2 * k] << 8) | sensor[2 * k + 1], p.depth[k]) << k;
    // Depth on colour at 5 units a millimetre, upright.
    auto scratch = std::make_unique<PointCloudScratch>();
    std::vector<double> aligned(kFramePixels);
    // The expected values come from alignFrames itself, given the same pair and camera, so what is
    // checked here is how the file stores them, not the alignment.
    alignFrames(p.depth.data(), p.colour.data(), nominal(), nullptr, aligned.data(), *scratch);
    const auto depth = readPngStrictly(bytesOf(readFile(folder + "/depth/" + name + ".png")), 1, 16);
    ASSERT_EQ(depth.size(), static_cast<size_t>(2 * kFramePixels));
    int readings = 0;
    for (int v = 0; v < kFrameRows; ++v) {
        for (int u = 0; u < kFrameColumns; ++u) {
            const int k = v * kFrameColumns + u;
            // aligned runs down the columns and the image along the rows: u = 1, v = 0 is
            // aligned[kFrameRows] but image pixel 1. A depth of 1000 mm is stored as 5000.
            ASSERT_EQ((depth[2 * k] << 8) | depth[2 * k + 1], lround(aligned[u * kFrameRows + v] * 5)) << k;
            readings += aligned[u * kFrameRows + v] > 0;
        }
    }
    EXPECT_GT(readings, kFramePixels / 2);
    removeRecording(folder);
}

TEST(RecordFramePair, ARepeatedTimeIsRefusedAndChangesNothing) {
    const std::string folder = freshRecording();
    const Pair p = aPair();
    ASSERT_TRUE(record(folder, 5, p, systemFileCalls()));
    const auto before = snapshot(folder);
    std::string why;
    EXPECT_FALSE(record(folder, 5, p, systemFileCalls(), &why));
    EXPECT_NE(why.find("5.000000.png"), std::string::npos) << why;
    EXPECT_EQ(snapshot(folder), before);
    removeRecording(folder);
}

TEST(RecordFramePair, AFailureAnywhereLeavesTheRecordingAsItWas) {
    setHelperThreads(1);  // the Nth call is then the same call every run
    const Pair p = aPair();
    const FileCalls files = faultyCalls();
    for (Fault kind : {Fault::open, Fault::write, Fault::rename, Fault::append}) {
        const std::string folder = freshRecording();
        fault = kind;
        // The first pair goes through unharmed, so each later failure has existing images and
        // index lines that it must preserve.
        failAt = 0;
        ASSERT_TRUE(record(folder, 1, p, files));
        const auto before = snapshot(folder);
        int failures = 0;
        // Each round fails one call further on and ends when a recording makes fewer than failAt
        // calls: with three calls, rounds 1 to 3 fail and round 4 succeeds. The time stays 2
        // throughout, so an image left by a failed round would also block the next.
        for (failAt = 1;; ++failAt) {
            // Without this the count would carry on from the previous recording, already past
            // failAt, and no call would fail.
            calls = 0;
            std::string why;
            if (record(folder, 2, p, files, &why)) break;
            ++failures;
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(snapshot(folder), before) << "fault " << static_cast<int>(kind) << " at call " << failAt;
            // Stops the loop, which has no end condition, if recording never succeeds.
            ASSERT_LT(failAt, 10);
        }
        // Three images to open, write and rename, three index lines.
        EXPECT_EQ(failures, 3) << static_cast<int>(kind);
        // Only the three images are new files; the index files exist already and just grow.
        EXPECT_EQ(snapshot(folder).size(), before.size() + 3);
        removeRecording(folder);
    }
    setHelperThreads(0);
}

namespace {

// The pairs at stamps 1..count, each its own (a reading moved), written in
// order by a writer through `files`: whether every queue and the stop
// succeeded, the stop's count and reason.
struct WriterRun {
    bool queued = true, stopped = false;
    long long written = -1;
    std::string why;
};

WriterRun writeThroughWriter(const std::string& folder, int count, const FileCalls& files) {
    WriterRun run;
    RecordingWriter* writer = startRecordingWriter(folder.c_str(), nominal(), files);
    EXPECT_NE(writer, nullptr);
    Pair p = aPair();
    char reason[512] = "";
    for (int k = 1; k <= count && run.queued; ++k) {
        p.depth[k] = 1000 + k;
        run.queued = queueFramePair(writer, k, p.depth.data(), p.colour.data(), reason, sizeof reason);
        if (!run.queued) run.why = reason;
    }
    // The pair queued is the writer's copy: the caller's may change at once.
    std::fill(p.depth.begin(), p.depth.end(), 0.0);
    run.stopped = stopRecordingWriter(writer, run.written, reason, sizeof reason);
    if (!run.stopped) run.why = reason;
    return run;
}

// The same pairs written one at a time by recordFramePair.
std::map<std::string, std::string> writtenInTurn(int count) {
    const std::string folder = freshRecording();
    Pair p = aPair();
    for (int k = 1; k <= count; ++k) {
        p.depth[k] = 1000 + k;
        EXPECT_TRUE(record(folder, k, p, systemFileCalls()));
    }
    auto files = snapshot(folder);
    removeRecording(folder);
    return files;
}

}  // namespace

TEST(RecordingWriter, WritesEveryPairQueuedInOrderAsRecordFramePairDoes) {
    // More pairs than the queue holds: the caller waits for room.
    const int count = 3 * kRecordingQueue + 1;
    const std::string folder = freshRecording();
    const WriterRun run = writeThroughWriter(folder, count, systemFileCalls());
    EXPECT_TRUE(run.queued && run.stopped) << run.why;
    EXPECT_EQ(run.written, count);
    EXPECT_EQ(snapshot(folder), writtenInTurn(count));
    removeRecording(folder);
}

TEST(RecordingWriter, AFailedPairEndsTheRecordingAtThePairsBeforeIt) {
    // The third pair's last index line fails (each pair appends three):
    // the two before it stay, listed, and nothing after it is written,
    // though the pairs behind it are queued by then (the first pair's
    // write outlasts the copies of the next three).
    const FileCalls files = faultyCalls();
    fault = Fault::append;
    calls = 0;
    failAt = 2 * 3 + 3;
    const std::string folder = freshRecording();
    const WriterRun run = writeThroughWriter(folder, 9, files);
    failAt = 0;
    EXPECT_FALSE(run.queued && run.stopped);
    EXPECT_NE(run.why.find("associations.txt"), std::string::npos) << run.why;
    EXPECT_EQ(snapshot(folder), writtenInTurn(2));
    removeRecording(folder);
}
