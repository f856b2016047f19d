#include "io/recording.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "geometry/colour_sample.h"
#include "geometry/frame_grid.h"
#include "support/parallel_tasks.h"
#include "support/task_worker.h"
#include "io/png_writer.h"

const char* const kRecordingImageFolders[3] = {"rgb", "depth", "sensor-depth"};
const char* const kRecordingIndexFiles[3] = {"rgb.txt", "depth.txt", "associations.txt"};

namespace {

constexpr int kImages = 3;
constexpr int kIndexes = 3;

void giveReason(char* reason, size_t size, const char* what, const std::string& path, int error) {
    snprintf(reason, size, "%s %s: %s", what, path.c_str(), error != 0 ? strerror(error) : "write failed");
}

// One image of the pair, written by its own task.
struct ImageWrite {
    const FileCalls* files;
    std::string path;
    int channels, bitDepth;
    const uint8_t* rows;
    bool written;
    int error;
};

// Writes the image aside, measures it, then renames it into place; an
// image already at the name (a pair of the same time) stays as it was.
bool writeImage(const ImageWrite& image) {
    const std::string partial = image.path + ".part";
    FILE* file = image.files->createNew(partial.c_str());
    if (file == nullptr) return false;
    const bool encoded = writePng(file, kFrameColumns, kFrameRows, image.channels, image.bitDepth, image.rows);
    const long long written = ftell(file);
    const bool closed = fclose(file) == 0;
    // The stream's own count and a clean close can miss a failed last flush,
    // so the file on disk must hold every byte the stream took.
    const bool whole = encoded && closed && written > 0 && image.files->length(partial.c_str()) == written;
    if (!whole || !image.files->renameNoReplace(partial.c_str(), image.path.c_str())) {
        const int saved = errno != 0 ? errno : EIO;
        image.files->removeFile(partial.c_str());
        errno = saved;
        return false;
    }
    return true;
}

void writeImageTask(int index, void* context) {
    ImageWrite& image = static_cast<ImageWrite*>(context)[index];
    errno = 0;
    image.written = writeImage(image);
    image.error = errno;
}

// 16-bit big-endian PNG rows from millimetres in `order`: upright
// column-major (depth on colour) or the sensor's rows.
void depthRows(const double* millimetres, bool upright, double unitsPerMillimetre, uint8_t* rows) {
    for (int v = 0; v < kFrameRows; ++v) {
        for (int u = 0; u < kFrameColumns; ++u) {
            const double mm = upright ? millimetres[u * kFrameRows + v] : millimetres[v * kFrameColumns + u];
            const double units = round(mm * unitsPerMillimetre);
            const uint16_t value = units > 0 ? (units < 65535 ? static_cast<uint16_t>(units) : 65535) : 0;
            rows[2 * (v * kFrameColumns + u)] = static_cast<uint8_t>(value >> 8);
            rows[2 * (v * kFrameColumns + u) + 1] = static_cast<uint8_t>(value);
        }
    }
}

}  // namespace

bool recordFramePair(const char* folder, double stamp, const double* depth, const double* colour,
                     const CameraModel& model, PointCloudScratch& scratch, const FileCalls& files, char* reason,
                     size_t reasonSize) {
    char name[64];
    snprintf(name, sizeof name, "%.6f", stamp);
    const std::string base = std::string(folder) + "/";
    std::string names[kImages];
    for (int k = 0; k < kImages; ++k) names[k] = std::string(kRecordingImageFolders[k]) + "/" + name + ".png";

    std::vector<double> depthOnColour(kFramePixels);
    alignFrames(depth, colour, model, nullptr, depthOnColour.data(), scratch);
    // The colour output is already the PNG's order: rows top to bottom,
    // red, green, blue per pixel.
    std::vector<uint8_t> rgb(kColourSamples);
    colourSampleBytes(colour, kColourSamples, rgb.data());
    std::vector<uint8_t> aligned(2 * kFramePixels), sensorDepth(2 * kFramePixels);
    depthRows(depthOnColour.data(), true, kDepthUnitsPerMillimetre, aligned.data());
    depthRows(depth, false, 1, sensorDepth.data());

    ImageWrite images[kImages] = {{&files, base + names[0], kColourPlanes, 8, rgb.data(), false, 0},
                                  {&files, base + names[1], 1, 16, aligned.data(), false, 0},
                                  {&files, base + names[2], 1, 16, sensorDepth.data(), false, 0}};
    const bool ran = runTasks(kImages, writeImageTask, images);
    for (const ImageWrite& image : images) {
        if (ran && image.written) continue;
        giveReason(reason, reasonSize, "cannot write", image.path, ran ? image.error : ENOMEM);
        for (const ImageWrite& other : images) {
            if (other.written) files.removeFile(other.path.c_str());
        }
        return false;
    }
    const std::string lines[kIndexes] = {
        std::string(name) + " " + names[0] + "\n", std::string(name) + " " + names[1] + "\n",
        std::string(name) + " " + names[0] + " " + name + " " + names[1] + "\n"};
    long long lengths[kIndexes];
    for (int k = 0; k < kIndexes; ++k) {
        const std::string index = base + kRecordingIndexFiles[k];
        errno = 0;
        lengths[k] = files.length(index.c_str());
        if (lengths[k] >= 0 && files.append(index.c_str(), lines[k].data(), lines[k].size())) continue;
        giveReason(reason, reasonSize, "cannot add to", index, errno);
        for (int j = 0; j <= k; ++j) {
            if (lengths[j] >= 0) files.cutBack((base + kRecordingIndexFiles[j]).c_str(), lengths[j]);
        }
        for (const ImageWrite& image : images) files.removeFile(image.path.c_str());
        return false;
    }
    return true;
}

namespace {

constexpr size_t kWriterReason = 4096 + 256;

struct QueuedPair {
    double stamp = 0;
    std::vector<double> depth, colour;
};

}  // namespace

// The queue is a ring of kRecordingQueue pairs: `queued` of them from
// `first` on, the oldest `inFlight` of which the worker is writing.  The
// caller alone moves first, queued and inFlight, and only while the
// worker is idle; the worker touches only the pairs it was given, and
// says it is done through `done`, so that the caller can tell without
// blocking.
struct RecordingWriter {
    std::string folder;
    CameraModel model;
    const FileCalls* files = nullptr;
    std::unique_ptr<PointCloudScratch> scratch;
    TaskWorker* worker = nullptr;
    QueuedPair pairs[kRecordingQueue];
    int first = 0, queued = 0, inFlight = 0;
    std::atomic<bool> done{true};
    bool failed = false;  // no pair is written after one fails
    long long written = 0;
    char reason[kWriterReason] = "";
};

namespace {

// The pairs given to the worker, written in order until one fails.
void writeQueued(int, void* context) {
    RecordingWriter& w = *static_cast<RecordingWriter*>(context);
    // One thread's work, about 20 ms a pair, under the sensor's period:
    // more threads would only contend with the scan's.
    const SerialTasks serial;
    for (int k = 0; k < w.inFlight && !w.failed; ++k) {
        const QueuedPair& p = w.pairs[(w.first + k) % kRecordingQueue];
        try {
            if (recordFramePair(w.folder.c_str(), p.stamp, p.depth.data(), p.colour.data(), w.model, *w.scratch,
                                *w.files, w.reason, sizeof w.reason)) {
                ++w.written;
                continue;
            }
        } catch (const std::bad_alloc&) {
            snprintf(w.reason, sizeof w.reason, "cannot write the pair at %.6f: memory ran short", p.stamp);
        }
        w.failed = true;
    }
    w.done.store(true, std::memory_order_release);
}

// The pairs the worker was given, taken back once it is done (waiting for
// it when `wait`): their places in the ring free again.
void collect(RecordingWriter& w, bool wait) {
    if (w.inFlight == 0 || (!wait && !w.done.load(std::memory_order_acquire))) return;
    if (w.worker != nullptr) awaitTaskWork(w.worker);
    w.first = (w.first + w.inFlight) % kRecordingQueue;
    w.queued -= w.inFlight;
    w.inFlight = 0;
}

// Every pair waiting given to the worker, if it is idle (written here and
// now where there is no worker).
void dispatch(RecordingWriter& w) {
    if (w.inFlight != 0 || w.queued == 0 || w.failed) return;
    w.inFlight = w.queued;
    w.done.store(false, std::memory_order_relaxed);
    if (w.worker != nullptr) {
        giveTaskWork(w.worker, writeQueued, &w);
    } else {
        writeQueued(0, &w);
    }
}

void copyReason(const RecordingWriter& w, char* reason, size_t size) { snprintf(reason, size, "%s", w.reason); }

}  // namespace

RecordingWriter* startRecordingWriter(const char* folder, const CameraModel& model, const FileCalls& files) {
    RecordingWriter* w = new (std::nothrow) RecordingWriter;
    if (w == nullptr) return nullptr;
    try {
        w->folder = folder;
        w->scratch = std::make_unique<PointCloudScratch>();
    } catch (const std::bad_alloc&) {
        delete w;
        return nullptr;
    }
    w->model = model;
    w->files = &files;
    w->worker = startTaskWorker();
    return w;
}

bool queueFramePair(RecordingWriter* w, double stamp, const double* depth, const double* colour, char* reason,
                    size_t reasonSize) {
    collect(*w, false);
    if (!w->failed && w->queued == kRecordingQueue) collect(*w, true);
    if (w->failed) {
        copyReason(*w, reason, reasonSize);
        return false;
    }
    QueuedPair& p = w->pairs[(w->first + w->queued) % kRecordingQueue];
    try {
        p.depth.assign(depth, depth + kFramePixels);
        p.colour.assign(colour, colour + kColourSamples);
    } catch (const std::bad_alloc&) {
        snprintf(reason, reasonSize, "cannot queue the pair at %.6f to be written: memory ran short", stamp);
        return false;
    }
    p.stamp = stamp;
    ++w->queued;
    dispatch(*w);
    return true;
}

bool stopRecordingWriter(RecordingWriter* w, long long& written, char* reason, size_t reasonSize) {
    written = 0;
    if (w == nullptr) return true;
    collect(*w, true);
    dispatch(*w);
    collect(*w, true);
    stopTaskWorker(w->worker);
    written = w->written;
    const bool ok = !w->failed;
    if (!ok) copyReason(*w, reason, reasonSize);
    delete w;
    return ok;
}
