// PNG over zlib for the hosts without libpng (the Windows modules): zlib
// compresses and checksums; this file only lays out the chunks that the PNG
// format wraps around zlib's stream (signature, IHDR, IDAT, IEND), each
// rows' filter the "up" filter as the libpng build chooses.

#include <string.h>
#include <zlib.h>

#include <vector>

#include "io/png_writer.h"

namespace {

constexpr int kCompressionLevel = 1;
constexpr uint8_t kFilterUp = 2;
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void putBigEndian(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// One chunk: length, type, data, and the CRC of type and data.
bool writeChunk(FILE* file, const char* type, const uint8_t* data, size_t size) {
    uint8_t head[8];
    putBigEndian(head, static_cast<uint32_t>(size));
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    uint8_t tail[4];
    putBigEndian(tail, static_cast<uint32_t>(crc));
    return fwrite(head, 1, 8, file) == 8 && (size == 0 || fwrite(data, 1, size, file) == size) &&
           fwrite(tail, 1, 4, file) == 4;
}

}  // namespace

bool writePngWithZlib(FILE* file, int width, int height, int channels, int bitDepth, const uint8_t* rows) {
    const size_t stride = static_cast<size_t>(width) * channels * (bitDepth / 8);
    // Each row behind its filter byte; "up" stores the difference from the
    // row above (the first row from zeros).
    std::vector<uint8_t> filtered((stride + 1) * height);
    for (int r = 0; r < height; ++r) {
        uint8_t* out = filtered.data() + r * (stride + 1);
        const uint8_t* row = rows + r * stride;
        out[0] = kFilterUp;
        for (size_t i = 0; i < stride; ++i) out[1 + i] = static_cast<uint8_t>(row[i] - (r > 0 ? row[i - stride] : 0));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, filtered.data(), static_cast<uLong>(filtered.size()), kCompressionLevel) !=
        Z_OK) {
        return false;
    }
    uint8_t header[13];
    putBigEndian(header, static_cast<uint32_t>(width));
    putBigEndian(header + 4, static_cast<uint32_t>(height));
    header[8] = static_cast<uint8_t>(bitDepth);
    header[9] = channels == 3 ? 2 : 0;  // colour type: RGB or grey
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
    return fwrite(kSignature, 1, sizeof kSignature, file) == sizeof kSignature &&
           writeChunk(file, "IHDR", header, sizeof header) && writeChunk(file, "IDAT", packed.data(), packedSize) &&
           writeChunk(file, "IEND", nullptr, 0) && !ferror(file);
}
