/*
 * Converts a frame pair to 8-bit colour and 16-bit depth rows, encodes the two images as separate
 * tasks, then appends one line to each index file. An image is built under a .part name, so its
 * final name appears only once the file is whole. The helpers report failure by return value and
 * leave the cause in errno, which is why errno is cleared, saved and restored around steps that
 * could disturb it.
 */
#include "recording.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
// Exclusive creation makes the check for an existing name and the creation one step; binary mode
// keeps Windows from expanding newline bytes inside the PNG data.
#define KORVANEL_OPEN_FLAGS (_O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY)
#else
#include <unistd.h>
#define KORVANEL_OPEN_FLAGS (O_WRONLY | O_CREAT | O_EXCL)
#endif

#include <string>
#include <vector>

#include "colour_sample.h"
#include "frame_geometry.h"
#include "parallel_tasks.h"
#include "png_writer.h"

namespace {

const char* const kIndexFiles[3] = {"rgb.txt", "depth.txt", "associations.txt"};

// Reads errno, so call it before any clean-up that may overwrite it; zero means the failing step
// left no cause.
void say(char* reason, size_t size, const char* what, const std::string& path) {
    snprintf(reason, size, "%s %s: %s", what, path.c_str(), errno != 0 ? strerror(errno) : "write failed");
}

// A new file opened for writing, refused if anything (a symlink among them)
// is at that name already.
FILE* createNew(const std::string& path) {
    const int fd = open(path.c_str(), KORVANEL_OPEN_FLAGS, 0644);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Writes one image aside, then renames it to `path` once it is whole; an
// image already there (a pair of the same time) is kept, on every system
// (Windows' rename refuses to replace, POSIX's would not).
bool writeImage(const std::string& path, int channels, int bitDepth, const uint8_t* rows) {
    if (exists(path)) {
        errno = EEXIST;
        return false;
    }
    const std::string partial = path + ".part";
    FILE* file = createNew(partial);
    if (file == nullptr) return false;
    const bool written = writePng(file, kFrameColumns, kFrameRows, channels, bitDepth, rows);
    // Buffered bytes may leave the process only here, so a full disk can first show in fclose;
    // Windows also needs the file closed before the rename.
    const bool closed = fclose(file) == 0;
    if (!written || !closed || rename(partial.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        remove(partial.c_str());
        errno = saved;
        return false;
    }
    return true;
}

// The pair's two images, each a task, so that both are encoded at once.
struct ImageWrite {
    std::string path;
    int channels, bitDepth;
    const uint8_t* rows;
    bool written;
    int error;
};

void writeImageTask(int index, void* context) {
    ImageWrite& image = static_cast<ImageWrite*>(context)[index];
    errno = 0;
    image.written = writeImage(image.path, image.channels, image.bitDepth, image.rows);
    // errno belongs to the thread, so the cause is copied out for the caller's thread to report.
    image.error = errno;
}

// Gives -1 when the file cannot be examined; recordFramePair then stops before append, whose "ab"
// mode would create a missing index.
long fileLength(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

bool cutBack(const std::string& path, long length) {
#ifdef _WIN32
    const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return false;
    const bool cut = _chsize(fd, length) == 0;
    _close(fd);
    return cut;
#else
    return truncate(path.c_str(), length) == 0;
#endif
}

bool append(const std::string& path, const std::string& line) {
    FILE* file = fopen(path.c_str(), "ab");
    if (file == nullptr) return false;
    const bool written = fwrite(line.data(), 1, line.size(), file) == line.size();
    return (fclose(file) == 0) && written;
}

}  // namespace

bool recordFramePair(const char* folder, double stamp, const double* colour, const double* depthOnColour,
                     char* reason, size_t reasonSize) {
    char name[64];
    // A stamp of 12.5 gives "12.500000" and so rgb/12.500000.png; stamps equal to six decimals
    // share a name, and writeImage refuses the second.
    snprintf(name, sizeof name, "%.6f", stamp);
    const std::string base = std::string(folder) + "/";
    const std::string rgbName = std::string("rgb/") + name + ".png";
    const std::string depthName = std::string("depth/") + name + ".png";

    // The colour output is already the PNG's order: rows top to bottom,
    // red, green, blue per pixel.
    std::vector<uint8_t> rgb(kColourSamples);
    for (int i = 0; i < kColourSamples; ++i) rgb[i] = colourSampleByte(colour[i]);
    // Depth on colour is upright and column-major; PNG rows are row-major
    // 16-bit big-endian samples.
    std::vector<uint8_t> depth(2 * kFramePixels);
    for (int v = 0; v < kFrameRows; ++v) {
        for (int u = 0; u < kFrameColumns; ++u) {
            // 1234.5 mm gives 6172.5, rounded to 6173 and stored as bytes 24 and 29. Readings from
            // 13107 mm up saturate at 65535; zero, negative and NaN ones become 0.
            const double units = round(depthOnColour[u * kFrameRows + v] * kDepthUnitsPerMillimetre);
            const uint16_t value = units > 0 ? (units < 65535 ? static_cast<uint16_t>(units) : 65535) : 0;
            depth[2 * (v * kFrameColumns + u)] = static_cast<uint8_t>(value >> 8);
            depth[2 * (v * kFrameColumns + u) + 1] = static_cast<uint8_t>(value);
        }
    }

    ImageWrite images[2] = {{base + rgbName, kColourPlanes, 8, rgb.data(), false, 0},
                            {base + depthName, 1, 16, depth.data(), false, 0}};
    runTasks(2, writeImageTask, images);
    for (const ImageWrite& image : images) {
        if (image.written) continue;
        errno = image.error;
        say(reason, reasonSize, "cannot write", image.path);
        for (const ImageWrite& other : images) {
            // Only an image this call wrote is removed; the failed path may hold an earlier pair's
            // file.
            if (other.written) remove(other.path.c_str());
        }
        return false;
    }
    errno = 0;
    const std::string lines[3] = {std::string(name) + " " + rgbName + "\n", std::string(name) + " " + depthName + "\n",
                                  std::string(name) + " " + rgbName + " " + name + " " + depthName + "\n"};
    long lengths[3];
    for (int k = 0; k < 3; ++k) {
        lengths[k] = fileLength(base + kIndexFiles[k]);
        if (lengths[k] >= 0 && append(base + kIndexFiles[k], lines[k])) continue;
        say(reason, reasonSize, "cannot add to", base + kIndexFiles[k]);
        // File k is cut too, since its append may have left part of a line; a length of -1 means
        // nothing was appended to it.
        for (int j = 0; j <= k; ++j) {
            if (lengths[j] >= 0) cutBack(base + kIndexFiles[j], lengths[j]);
        }
        remove((base + rgbName).c_str());
        remove((base + depthName).c_str());
        return false;
    }
    return true;
}
