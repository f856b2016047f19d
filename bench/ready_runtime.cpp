// A benchmark-only runtime: every get hands out the same prepared frame at
// once, so a capture call costs only what the module and the host do, and
// takes the runtimes' own notes of each get (sensor_state.h), which
// korvanel_frame_info reads back through the core built beside it.

#include <stdint.h>

#include "nui_api.h"
#include "sensor_state.h"
#include "sensor_state_api.h"

namespace {

constexpr int kPixels = NUI_640X480_PIXELS;

uint16_t depthPixels[kPixels];
uint8_t colourPixels[kPixels * NUI_COLOUR_BYTES_PER_PIXEL];
NuiFrameTexture depthTexture{NUI_640X480_WIDTH, NUI_640X480_HEIGHT, NUI_DEPTH_BYTES_PER_PIXEL, 0, depthPixels};
NuiFrameTexture colourTexture{NUI_640X480_WIDTH, NUI_640X480_HEIGHT, NUI_COLOUR_BYTES_PER_PIXEL, 0, colourPixels};
NuiImageFrame depthFrame{0, 0, NUI_IMAGE_TYPE_DEPTH, NUI_RESOLUTION_640X480, &depthTexture};
NuiImageFrame colourFrame{0, 0, NUI_IMAGE_TYPE_COLOUR, NUI_RESOLUTION_640X480, &colourTexture};

}  // namespace

extern "C" {

// The same pattern bench/capture_bench.m rebuilds on the Octave side:
// depth pixel k = 40503 k mod 2^16, colour byte b = 7 b mod 2^8.
NUI_API NuiStatus NUI_CALL NuiInitialize(uint32_t) {
    noteInitialise();
    for (int k = 0; k < kPixels; ++k) depthPixels[k] = static_cast<uint16_t>(k * 40503u);
    for (int b = 0; b < kPixels * NUI_COLOUR_BYTES_PER_PIXEL; ++b) colourPixels[b] = static_cast<uint8_t>(b * 7u);
    return NUI_OK;
}

NUI_API NuiStatus NUI_CALL NuiImageStreamOpen(int32_t imageType, int32_t, uint32_t, uint32_t, void*,
                                              NuiStreamHandle* stream) {
    *stream = imageType == NUI_IMAGE_TYPE_DEPTH ? static_cast<void*>(&depthFrame) : &colourFrame;
    noteStreamOpened(imageType, *stream);
    return NUI_OK;
}

NUI_API NuiStatus NUI_CALL NuiImageStreamGetNextFrame(NuiStreamHandle stream, uint32_t,
                                                      const NuiImageFrame** frame) {
    if (stream != &depthFrame && stream != &colourFrame) return NUI_E_INVALID_ARG;
    NuiImageFrame* ready = static_cast<NuiImageFrame*>(stream);
    ++ready->frameNumber;
    ready->timestamp += 33;
    *frame = ready;
    noteGet(stream, NUI_OK, *frame, unknownMotion());
    return NUI_OK;
}

NUI_API NuiStatus NUI_CALL NuiImageStreamReleaseFrame(NuiStreamHandle, const NuiImageFrame*) { return NUI_OK; }

NUI_API void NUI_CALL KorvanelGetSensorState(KorvanelSensorState* state) {
    *state = KorvanelSensorState{};
    fillSensorState(*state);
}

NUI_API int32_t NUI_CALL KorvanelSetTilt(double, double*, char* reason, uint32_t size) {
    copyReason(reason, size, "the benchmark's runtime has no motor");
    return NUI_E_FAIL;
}

NUI_API int32_t NUI_CALL KorvanelSetLed(int32_t, char* reason, uint32_t size) {
    copyReason(reason, size, "the benchmark's runtime has no LED");
    return NUI_E_FAIL;
}

}
