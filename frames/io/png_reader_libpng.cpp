#include <png.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "io/file_calls.h"
#include "io/png_reader.h"

namespace {

constexpr size_t kSignatureBytes = 8;
constexpr size_t kChunkHeaderBytes = 8;  // length and type
constexpr long long kChunkCrcBytes = 4;

// libpng's own handlers print and abort the call; here the message is kept
// for the caller and the call jumps back into readPngWithLibpng.  The file
// is read through readBytes, which follows the chunks as they pass.
struct ReadState {
    char* reason;
    size_t reasonSize;
    FILE* file;
    long long delivered;                   // bytes handed to libpng
    uint8_t header[kChunkHeaderBytes];     // of the chunk whose header is passing
    size_t headerBytes;                    // of it passed so far
    long long chunkLeft;                   // of the current chunk's data and CRC; 0 in a header
    bool imageData;                        // the current chunk is IDAT
    bool lastRow;                          // the last row is being read: image data past here is its own
    long long tailLimit;                   // how much of it may come
    long long tail;                        // image data handed out since
};

void onError(png_structp png, png_const_charp message) {
    const ReadState* state = static_cast<const ReadState*>(png_get_error_ptr(png));
    snprintf(state->reason, state->reasonSize, "is damaged (%s)", message);
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// Hands libpng the file's next bytes, refusing a file beyond the limits
// (png_reader.h) before libpng acts on them: before it allocates for a
// chunk's length, and before it inflates much image data past the last
// row (libpng would inflate all of it, to gigabytes, and only warn).
void readBytes(png_structp png, png_bytep out, png_size_t n) {
    ReadState& s = *static_cast<ReadState*>(png_get_io_ptr(png));
    if (n > static_cast<png_size_t>(kLongestPngFile - s.delivered)) {
        png_error(png, "longer than a 640 x 480 frame's PNG can be");
    }
    if (fread(out, 1, n, s.file) != n) png_error(png, "cut short");
    size_t at = s.delivered < static_cast<long long>(kSignatureBytes)
                    ? std::min(n, kSignatureBytes - static_cast<size_t>(s.delivered))
                    : 0;
    s.delivered += static_cast<long long>(n);
    while (at < n) {
        if (s.chunkLeft == 0) {
            const size_t k = std::min(n - at, kChunkHeaderBytes - s.headerBytes);
            memcpy(s.header + s.headerBytes, out + at, k);
            s.headerBytes += k;
            at += k;
            if (s.headerBytes < kChunkHeaderBytes) continue;
            const uint8_t* h = s.header;
            const uint32_t length = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
            if (length > kLongestPngChunk) png_error(png, "a chunk longer than a 640 x 480 frame's PNG needs");
            s.imageData = memcmp(h + 4, "IDAT", 4) == 0;
            s.chunkLeft = static_cast<long long>(length) + kChunkCrcBytes;
            s.headerBytes = 0;
            continue;
        }
        const long long k = std::min(static_cast<long long>(n - at), s.chunkLeft);
        if (s.imageData && s.lastRow) {
            s.tail += std::max(0LL, std::min(k, s.chunkLeft - kChunkCrcBytes));
            if (s.tail > s.tailLimit) png_error(png, "its image data goes on past the image");
        }
        s.chunkLeft -= k;
        at += static_cast<size_t>(k);
    }
}

}  // namespace

bool readPngWithLibpng(FILE* file, const PngShape& expected, uint8_t* rows, char* reason, size_t reasonSize) {
    // libpng stops at the end chunk: what follows it would go unread, so
    // the file's length is the limit's.
    if (openedLength(file) > kLongestPngFile) {
        snprintf(reason, reasonSize, "%s", kPngTooLong);
        return false;
    }
    const size_t stride = static_cast<size_t>(expected.width) * expected.channels * expected.bitDepth / 8;
    const long long tailLimit = 2 * static_cast<long long>(stride + 1) + kPngImageEndBytes;
    ReadState state = {reason, reasonSize, file, 0, {}, 0, 0, false, false, tailLimit, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        snprintf(reason, reasonSize, "cannot be decoded (out of memory)");
        return false;
    }
    // Declared before the jump point: nothing set after setjmp is read
    // after a jump back.
    std::vector<png_bytep> rowPointers(expected.height);
    for (int r = 0; r < expected.height; ++r) rowPointers[r] = rows + r * stride;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, readBytes);
#ifdef PNG_BENIGN_ERRORS_SUPPORTED
    // Image data past the image is damage, as in zlib's reader, not the
    // warning libpng makes of it.
    png_set_benign_errors(png, 0);
#endif
#ifdef PNG_HANDLE_AS_UNKNOWN_SUPPORTED
    // Only the pixels are wanted: every ancillary chunk (text, profiles,
    // compressed or not) is passed over unread, never allocated or inflated.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
#endif
    png_read_info(png, info);
    static const int kChannels[7] = {1, -1, 3, 0, 2, -1, 4};
    const int colourType = png_get_color_type(png, info);
    const PngShape shape = {static_cast<int>(png_get_image_width(png, info)),
                            static_cast<int>(png_get_image_height(png, info)), png_get_bit_depth(png, info),
                            colourType <= 6 ? kChannels[colourType] : -1,
                            png_get_interlace_type(png, info) != PNG_INTERLACE_NONE};
    if (shape.width != expected.width || shape.height != expected.height || shape.bitDepth != expected.bitDepth ||
        shape.channels != expected.channels) {
        png_error(png, "not the image its header said when the recording was chosen");
    }
    // Row by row, as png_read_image reads them, so that the last row is
    // known: its read also inflates whatever image data follows it.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    for (int pass = 0; pass < passes; ++pass) {
        for (int r = 0; r < expected.height; ++r) {
            state.lastRow = pass == passes - 1 && r == expected.height - 1;
            png_read_row(png, rowPointers[r], nullptr);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
