// A PNG read back by libpng strictly, for the writers' tests: any error or
// warning libpng raises, a chunk's CRC among them, a missing end chunk, a
// size other than 640 x 480 or another colour type or bit depth, gives an
// empty result.  Rows come back as PNG stores them (16-bit big-endian).
#ifndef KORVANEL_TESTS_PNG_READER_STRICT_H
#define KORVANEL_TESTS_PNG_READER_STRICT_H

#include <png.h>
#include <string.h>

#include <vector>

#include "geometry/frame_grid.h"

namespace png_strict {

struct Source {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

inline void read(png_structp png, png_bytep out, png_size_t n) {
    Source& s = *static_cast<Source*>(png_get_io_ptr(png));
    if (s.at + n > s.bytes->size()) png_error(png, "short file");
    memcpy(out, s.bytes->data() + s.at, n);
    s.at += n;
}
inline void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace png_strict

inline std::vector<uint8_t> readPngStrictly(const std::vector<uint8_t>& file, int channels, int bitDepth) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_strict::fail, png_strict::fail);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    png_strict::Source source{&file, 0};
    const size_t stride = static_cast<size_t>(kFrameColumns) * channels * (bitDepth / 8);
    std::vector<uint8_t> rows(stride * kFrameRows);
    std::vector<png_bytep> pointers(kFrameRows);
    for (int r = 0; r < kFrameRows; ++r) pointers[r] = rows.data() + r * stride;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end);
        return {};
    }
    png_set_read_fn(png, &source, png_strict::read);
    png_read_info(png, info);
    const int type = channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    if (png_get_image_width(png, info) != kFrameColumns || png_get_image_height(png, info) != kFrameRows ||
        png_get_color_type(png, info) != type || png_get_bit_depth(png, info) != bitDepth) {
        png_error(png, "not the expected image");
    }
    png_read_image(png, pointers.data());
    png_read_end(png, end);
    const bool trailing = source.at != file.size();
    png_destroy_read_struct(&png, &info, &end);
    if (trailing) return {};
    return rows;
}

#endif
