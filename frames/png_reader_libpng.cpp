/*
 * Decodes a PNG file through libpng into rows lent by the caller, once its header is found to
 * match the expected shape. Errors raised while reading, a shape mismatch included, go through
 * onError, which writes the reason and jumps to the setjmp branch, where decoder and file are
 * released. After a failure the rows may be partly written.
 */
#include <png.h>
#include <stdio.h>

#include <vector>

#include "file_calls.h"
#include "png_reader.h"

namespace {

// libpng's own handlers print and abort the call; here the message is kept
// for the caller and the call jumps back into readPngWithLibpng.
struct ReadState {
    char* reason;
    size_t reasonSize;
};

void onError(png_structp png, png_const_charp message) {
    const ReadState* state = static_cast<const ReadState*>(png_get_error_ptr(png));
    snprintf(state->reason, state->reasonSize, "is damaged (%s)", message);
    // libpng requires that its error handler never return to it.
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

}  // namespace

bool readPngWithLibpng(const char* path, const PngShape& expected, uint8_t* rows, char* reason, size_t reasonSize) {
    FILE* file = openForReading(path);
    if (file == nullptr) {
        snprintf(reason, reasonSize, "cannot be opened");
        return false;
    }
    ReadState state = {reason, reasonSize};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        // Also reached with png null, which this call accepts.
        png_destroy_read_struct(&png, nullptr, nullptr);
        fclose(file);
        snprintf(reason, reasonSize, "cannot be decoded (out of memory)");
        return false;
    }
    // Bytes per row: 640 pixels of one 16-bit channel take 1280, of three 8-bit channels 1920.
    const size_t stride = static_cast<size_t>(expected.width) * expected.channels * expected.bitDepth / 8;
    // Declared before the jump point: nothing set after setjmp is read
    // after a jump back.
    std::vector<png_bytep> rowPointers(expected.height);
    for (int r = 0; r < expected.height; ++r) rowPointers[r] = rows + r * stride;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // Indexed by PNG colour type: palette images give 0 and the undefined types 1 and 5 give -1,
    // so none of them matches a positive channel count.
    static const int kChannels[7] = {1, -1, 3, 0, 2, -1, 4};
    const int colourType = png_get_color_type(png, info);
    const PngShape shape = {static_cast<int>(png_get_image_width(png, info)),
                            static_cast<int>(png_get_image_height(png, info)), png_get_bit_depth(png, info),
                            colourType <= 6 ? kChannels[colourType] : -1,
                            png_get_interlace_type(png, info) != PNG_INTERLACE_NONE};
    // The row pointers are spaced for the expected shape, so this must come before any pixel is
    // read: a larger image would run past them. Interlacing is not compared.
    if (shape.width != expected.width || shape.height != expected.height || shape.bitDepth != expected.bitDepth ||
        shape.channels != expected.channels) {
        png_error(png, "not the image its header said when the recording was chosen");
    }
    // Asked for before png_read_update_info, so that an interlaced file's passes end up as whole
    // rows. No other transform is set: 16-bit samples stay high byte first.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rowPointers.data());
    // Reads on to the end chunk, so a file cut short after its pixels fails too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return true;
}
