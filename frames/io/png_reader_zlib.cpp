/*
 * Decodes a PNG from a copy of the file held whole in memory. readPngWithZlib walks the chunks,
 * checks each CRC, and inflates the image data into one buffer with exactly the room of the
 * expected rows. unfilter then turns that buffer into the caller's pixels, so `rows` stays
 * untouched until the chunks up to the end chunk have passed. readPngShape reads only the first 29
 * bytes, through the same header parser. A failure in either ends in `fail`, which gives the
 * reason and returns false.
 */
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "io/file_calls.h"
#include "io/png_reader.h"

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kHeaderBytes = 13;

// The bytes are widened before the shift, so a top byte of 0x80 or more never reaches an int's
// sign bit. Example: 00 00 02 80 gives 2 * 256 + 128 = 640.
uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool fail(char* reason, size_t reasonSize, const char* what) {
    snprintf(reason, reasonSize, "%s", what);
    return false;
}

// The shape from an IHDR chunk's 13 bytes; false for values PNG does not
// allow.
bool shapeFromHeader(const uint8_t* h, PngShape& shape) {
    const uint32_t width = bigEndian32(h), height = bigEndian32(h + 4);
    const int bitDepth = h[8], colourType = h[9];
    // Indexed by colour type; -1 marks numbers PNG does not define, and the palette's 0 is let
    // through as a valid shape.
    static const int kChannels[7] = {1, -1, 3, 0, 2, -1, 4};
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) return false;
    // The range test must stay first, since it guards the table index.
    if (colourType > 6 || kChannels[colourType] < 0 || h[10] != 0 || h[11] != 0 || h[12] > 1) return false;
    if (bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8 && bitDepth != 16) return false;
    shape = {static_cast<int>(width), static_cast<int>(height), bitDepth, kChannels[colourType], h[12] == 1};
    return true;
}

// Interlacing is left out of the comparison; readPngWithZlib tests it separately, to give its own
// reason.
bool sameShape(const PngShape& a, const PngShape& b) {
    return a.width == b.width && a.height == b.height && a.bitDepth == b.bitDepth && a.channels == b.channels;
}

// Picks whichever of left, up and up-left is nearest to a + b - c. Ties go to a, then b; another
// order would decode wrong pixels. Example: a 10, b 20, c 12 gives p 18 and distances 8, 2, 6, so
// b.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Undoes the filters of `height` rows, each a filter byte and `stride`
// bytes, into `rows`; false for an unknown filter type.
bool unfilter(const uint8_t* filtered, int height, size_t stride, size_t pixelBytes, uint8_t* rows) {
    for (int r = 0; r < height; ++r) {
        const uint8_t type = filtered[r * (stride + 1)];
        const uint8_t* in = filtered + r * (stride + 1) + 1;
        uint8_t* out = rows + r * stride;
        const uint8_t* up = r > 0 ? out - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // Neighbours come from the decoded output, not from `in`, so rows must go top to
            // bottom and bytes left to right. Those outside the image count as 0.
            const int a = i >= pixelBytes ? out[i - pixelBytes] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c = up != nullptr && i >= pixelBytes ? up[i - pixelBytes] : 0;
            int value;
            switch (type) {
                case 0:
                    value = in[i];
                    break;
                case 1:
                    value = in[i] + a;
                    break;
                case 2:
                    value = in[i] + b;
                    break;
                case 3:
                    // The sum is taken in int, keeping its ninth bit: 255 and 254 average to 254.
                    value = in[i] + ((a + b) >> 1);
                    break;
                case 4:
                    value = in[i] + paeth(a, b, c);
                    break;
                default:
                    return false;
            }
            // Filters work modulo 256: 250 + 10 is stored as 4.
            out[i] = static_cast<uint8_t>(value);
        }
    }
    return true;
}

}  // namespace

bool readPngShape(FILE* file, PngShape& shape, char* reason, size_t reasonSize) {
    if (openedLength(file) > kLongestPngFile) return fail(reason, reasonSize, kPngTooLong);
    uint8_t start[8 + 8 + kHeaderBytes];
    // Reading starts at the stream's current position and leaves it after the header, so a full
    // read of the same stream needs a rewind first.
    const size_t got = fread(start, 1, sizeof start, file);
    if (got != sizeof start || memcmp(start, kSignature, 8) != 0) return fail(reason, reasonSize, "is not a PNG file");
    if (bigEndian32(start + 8) != kHeaderBytes || memcmp(start + 12, "IHDR", 4) != 0 ||
        !shapeFromHeader(start + 16, shape)) {
        return fail(reason, reasonSize, "is not a PNG file (its header is damaged)");
    }
    return true;
}

bool readPngWithZlib(FILE* file, const PngShape& expected, uint8_t* rows, char* reason, size_t reasonSize) {
    std::vector<uint8_t> bytes;
    uint8_t block[1 << 16];
    size_t got;
    // Stops at most one block past the limit, which is enough to tell a too long file from one of
    // exactly the limit.
    while (bytes.size() <= static_cast<size_t>(kLongestPngFile) && (got = fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    if (ferror(file) != 0) return fail(reason, reasonSize, "cannot be read");
    if (bytes.size() > static_cast<size_t>(kLongestPngFile)) return fail(reason, reasonSize, kPngTooLong);
    if (bytes.size() < 8 || memcmp(bytes.data(), kSignature, 8) != 0)
        return fail(reason, reasonSize, "is not a PNG file");

    const size_t stride = static_cast<size_t>(expected.width) * expected.channels * expected.bitDepth / 8;
    // Filters look back whole bytes: 3 for 8-bit RGB, 2 for 16-bit grey, and 1 where a pixel is
    // smaller than a byte.
    const size_t pixelBytes = stride / expected.width > 0 ? stride / expected.width : 1;
    std::vector<uint8_t> filtered(expected.height * (stride + 1));
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return fail(reason, reasonSize, "cannot be decoded (out of memory)");
    // Set once, because one zlib stream may span several IDAT chunks and its output must run on.
    z.next_out = filtered.data();
    z.avail_out = static_cast<uInt>(filtered.size());
    bool header = false, ended = false, inflated = false;
    const char* damage = nullptr;
    size_t at = 8;
    while (damage == nullptr && !ended) {
        // An empty chunk takes 12 bytes: length, type and CRC. `at` never passes the end, so the
        // subtraction cannot wrap.
        if (bytes.size() - at < 12) {
            damage = "is cut short";
            break;
        }
        const uint32_t length = bigEndian32(&bytes[at]);
        if (length > kLongestPngChunk) {
            damage = "is damaged (a chunk longer than a 640 x 480 frame's PNG needs)";
            break;
        }
        if (length > bytes.size() - at - 12) {
            damage = "is cut short";
            break;
        }
        const uint8_t* type = &bytes[at + 4];
        const uint8_t* data = type + 4;
        // The CRC covers type and data but not the length, hence length + 4.
        if (crc32(crc32(0, nullptr, 0), type, length + 4) != bigEndian32(data + length)) {
            damage = "is damaged (a chunk's checksum is wrong)";
            break;
        }
        PngShape shape;
        if (!header) {
            if (memcmp(type, "IHDR", 4) != 0 || length != kHeaderBytes || !shapeFromHeader(data, shape)) {
                damage = "is not a PNG file (its header is damaged)";
            } else if (shape.interlaced) {
                damage = "is interlaced, which playback does not read";
            } else if (!sameShape(shape, expected)) {
                damage = "is not the image its header said when the recording was chosen";
            }
            header = true;
        } else if (memcmp(type, "IDAT", 4) == 0 && !inflated) {
            z.next_in = const_cast<uint8_t*>(data);
            z.avail_in = length;
            const int status = inflate(&z, Z_NO_FLUSH);
            // The rows are exactly the output room: inflate stops with
            // input left only where that input would inflate past them.
            if (status == Z_STREAM_END) {
                inflated = true;
            } else if (z.avail_out == 0 && z.avail_in > 0) {
                // Z_BUF_ERROR with no input left only means that this chunk brought no progress,
                // as an empty IDAT does; the next may continue the stream.
                damage = "is damaged (its image data inflates past the image)";
            } else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0)) {
                damage = "is damaged (its image data does not inflate)";
            }
        } else if (memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        // Chunks of other types also get here, checked but otherwise ignored.
        at += 12 + length;
    }
    inflateEnd(&z);
    // Both tests are needed: a stream can end properly yet leave rows unfilled, or fill them
    // without its end having arrived.
    if (damage == nullptr && (!inflated || z.avail_out != 0)) damage = "is damaged (its image data is cut short)";
    if (damage == nullptr && !unfilter(filtered.data(), expected.height, stride, pixelBytes, rows)) {
        damage = "is damaged (an unknown row filter)";
    }
    return damage == nullptr || fail(reason, reasonSize, damage);
}
