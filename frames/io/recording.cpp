#include "io/recording.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "geometry/colour_sample.h"
#include "geometry/frame_grid.h"
#include "support/parallel_tasks.h"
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
