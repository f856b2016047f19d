#include <png.h>

#include "io/png_writer.h"

namespace {

// Compression level 1 with the "up" filter: the frames are written at the
// sensor's rate, and a faster level buys little on camera noise.
constexpr int kCompressionLevel = 1;

// libpng's own handlers print; a failure here is reported by the return
// value instead, after the jump back into writePng.
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

}  // namespace

bool writePngWithLibpng(FILE* file, int width, int height, int channels, int bitDepth, const uint8_t* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports failures by jumping back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(width) * channels * (bitDepth / 8);
    for (int r = 0; r < height; ++r) png_write_row(png, rows + r * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return !ferror(file);
}
