/* PNG images of a recording read back: the header alone (to check a whole
 * recording before it plays) or the whole image, over libpng where the
 * build has it (the Linux builds) and zlib's inflate under the PNG chunks
 * everywhere (the Windows modules use it).  Each reads a file the caller
 * opened (openForReading, openInsideFolder) from its start, and the caller
 * closes it. */
#ifndef KORVANEL_FRAMES_PNG_READER_H
#define KORVANEL_FRAMES_PNG_READER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The limits a recording's PNG is read within, fitting a 640 x 480 frame
 * (whose rows, stored uncompressed, take under 1 MB), so that no file holds
 * a read up for longer, or takes more memory, than a frame's would: a
 * file longer than kLongestPngFile bytes, a chunk longer than
 * kLongestPngChunk, or image data that inflates past the image's own rows
 * is damaged.  zlib's reader inflates into the rows' room alone; libpng
 * inflates in pieces of its own (8 KB), so from the start of the last row
 * it takes no more image data than twice the row's bytes (an encoder's
 * worst) and kPngImageEndBytes (a block's header, the stream's end), and
 * what it inflated past the image by then is a few megabytes at most. */
constexpr long kLongestPngFile = 8L << 20;
constexpr uint32_t kLongestPngChunk = 2u << 20;
constexpr long kPngImageEndBytes = 1024;

/* What a PNG's header says of its image.  channels: 1 grey, 2 grey and
 * alpha, 3 red, green, blue, 4 with alpha; 0 for a palette image. */
struct PngShape {
    int width;
    int height;
    int bitDepth;
    int channels;
    bool interlaced;
};

/* Reads the signature and the header chunk of the PNG in `file`.  Blocks
 * while it reads; false with a reason ("is not a PNG file", ...) in
 * `reason` for a file that cannot be read, is not a PNG or is longer than
 * kLongestPngFile. */
bool readPngShape(FILE* file, PngShape& shape, char* reason, size_t reasonSize);

/* Decodes the PNG in `file`, which must have `expected`'s size, bit depth
 * and channels (libpng reads interlaced images too, zlib's reader does
 * not), into `rows`: the rows top to bottom with no gap, 16-bit samples
 * big-endian as PNG stores them, width * height * channels * bitDepth / 8
 * bytes lent by the caller.  Blocks while it reads, within the limits
 * above; false with a reason for a file of another shape, one beyond the
 * limits or one damaged anywhere (rows then hold anything). */
bool readPngWithZlib(FILE* file, const PngShape& expected, uint8_t* rows, char* reason, size_t reasonSize);
#ifndef _WIN32
bool readPngWithLibpng(FILE* file, const PngShape& expected, uint8_t* rows, char* reason, size_t reasonSize);
#endif

/* The reader this build's playback uses. */
inline bool readPng(FILE* file, const PngShape& expected, uint8_t* rows, char* reason, size_t reasonSize) {
#ifdef _WIN32
    return readPngWithZlib(file, expected, rows, reason, reasonSize);
#else
    return readPngWithLibpng(file, expected, rows, reason, reasonSize);
#endif
}

/* The reason given for a file longer than kLongestPngFile. */
constexpr const char* kPngTooLong = "is damaged (longer than a 640 x 480 frame's PNG can be)";

#endif
