#include "sensor_streams.h"

#include "frame_conversion.h"
#include "frame_geometry.h"
#include "nui_api.h"

namespace {

constexpr uint32_t kInitialiseFlags = NUI_INITIALIZE_USES_COLOUR | NUI_INITIALIZE_USES_DEPTH;
constexpr uint32_t kImageFrameFlags = 0;
constexpr uint32_t kFrameLimit = 2;

NuiStreamHandle colourStreamHandle = nullptr;
NuiStreamHandle depthStreamHandle = nullptr;

// The next frame of a stream, or null when the runtime delivered none.  A
// failed get leaves nothing to give back, so the caller releases only a
// non-null frame.
const NuiImageFrame* takeFrame(NuiStreamHandle stream) {
    const NuiImageFrame* frame = nullptr;
    if (NuiImageStreamGetNextFrame(stream, kFrameWaitMs, &frame) < 0) return nullptr;
    return frame;
}

// The pixels of a frame whose texture is exactly one 640 x 480 frame of the
// given pixel size, else null.  The conversions read a whole frame whatever
// the texture says, so anything smaller must not reach them.
const void* wholeFramePixels(const NuiImageFrame* frame, int bytesPerPixel) {
    const NuiFrameTexture* texture = frame->texture;
    if (texture == nullptr || texture->pixels == nullptr) return nullptr;
    if (texture->width != kFrameColumns || texture->height != kFrameRows) return nullptr;
    if (texture->bytesPerPixel != bytesPerPixel) return nullptr;
    return texture->pixels;
}

}  // namespace

void initialiseSensor() {
    NuiInitialize(kInitialiseFlags);
    NuiImageStreamOpen(NUI_IMAGE_TYPE_COLOUR, NUI_RESOLUTION_640X480, kImageFrameFlags,
                       kFrameLimit, nullptr, &colourStreamHandle);
    NuiImageStreamOpen(NUI_IMAGE_TYPE_DEPTH, NUI_RESOLUTION_640X480, kImageFrameFlags,
                       kFrameLimit, nullptr, &depthStreamHandle);
}

void captureDepthFrame(double* out) {
    const NuiImageFrame* frame = takeFrame(depthStreamHandle);
    if (frame == nullptr) return;
    if (const void* pixels = wholeFramePixels(frame, kDepthBytesPerPixel)) {
        convertDepthPixels(static_cast<const uint16_t*>(pixels), out);
    }
    NuiImageStreamReleaseFrame(depthStreamHandle, frame);
}

void captureColourFrame(double* out) {
    const NuiImageFrame* frame = takeFrame(colourStreamHandle);
    if (frame == nullptr) return;
    if (const void* pixels = wholeFramePixels(frame, kColourBytesPerPixel)) {
        convertColourPixels(static_cast<const uint8_t*>(pixels), out);
    }
    NuiImageStreamReleaseFrame(colourStreamHandle, frame);
}
