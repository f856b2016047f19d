// libFuzzer target: the PNG readers playback decodes with (zlib's inflate
// under our own chunk parser, and libpng) on any file: the input is written
// to a scratch file, its header read, and an image whose header says at
// most kLargestPixels pixels decoded by both readers, which must then agree.
// A damaged file is refused; the sanitizers catch every stray read or write.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "io/file_calls.h"
#include "io/png_reader.h"

namespace {

constexpr long kLargestPixels = 1 << 16;

const char* scratchPath() {
    static char path[64] = "";
    if (path[0] == '\0') snprintf(path, sizeof path, "/tmp/korvanel-fuzz-png-%d.png", static_cast<int>(getpid()));
    return path;
}

// One reader on the scratch file, opened as playback opens its images.
template <typename Reader, typename... Args>
bool readWith(Reader reader, Args&&... args) {
    FILE* file = openForReading(scratchPath());
    if (file == nullptr) return false;
    const bool read = reader(file, args..., 256);
    fclose(file);
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(scratchPath(), "wb");
    if (file == nullptr) return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    PngShape shape;
    char reason[256];
    if (!readWith(readPngShape, shape, reason)) return 0;
    if (shape.channels == 0 || shape.bitDepth < 8 || static_cast<long>(shape.width) * shape.height > kLargestPixels) {
        return 0;
    }
    const size_t bytes = static_cast<size_t>(shape.width) * shape.height * shape.channels * shape.bitDepth / 8;
    std::vector<uint8_t> zlibRows(bytes), libpngRows(bytes);
    const bool byZlib = readWith(readPngWithZlib, shape, zlibRows.data(), reason);
    const bool byLibpng = readWith(readPngWithLibpng, shape, libpngRows.data(), reason);
    // libpng reads interlaced images and forgives some ancillary damage;
    // whatever both read, they read alike.
    if (byZlib && byLibpng && zlibRows != libpngRows) __builtin_trap();
    return 0;
}
