// The frames a runtime's stream hands out: up to kMaxFrameLimit slots, each a
// frame record, its texture and room for one 640 x 480 frame in either pixel
// format.  Shared by the runtimes; plain data, no allocation.
#ifndef KORVANEL_RUNTIMES_COMMON_FRAME_SLOTS_H
#define KORVANEL_RUNTIMES_COMMON_FRAME_SLOTS_H

#include <stdint.h>

#include "nui_api.h"

constexpr uint32_t kMaxFrameLimit = 4;
constexpr int kSlotWidth = NUI_640X480_WIDTH;
constexpr int kSlotHeight = NUI_640X480_HEIGHT;

struct FrameSlot {
    NuiImageFrame frame;
    NuiFrameTexture texture;
    bool held;
    alignas(16) uint8_t pixels[kSlotWidth * kSlotHeight * NUI_COLOUR_BYTES_PER_PIXEL];
};

struct FrameSlots {
    uint32_t limit;  // the stream's frame limit, 1..kMaxFrameLimit
    FrameSlot slot[kMaxFrameLimit];
};

// Forgets every held frame and sets the limit; false for a limit out of range.
bool resetFrameSlots(FrameSlots& slots, uint32_t frameLimit);

// A slot not held, or null when the stream already holds its limit.
FrameSlot* freeFrameSlot(FrameSlots& slots);

// Marks the slot held and fills its record for a whole 640 x 480 frame whose
// pixels the caller has written; returns the frame to hand out.
const NuiImageFrame* holdFrameSlot(FrameSlot& slot, int32_t imageType, uint32_t frameNumber,
                                   int64_t timestampMs);

// Gives back a frame handed out from these slots; false for any other pointer.
bool releaseFrameSlot(FrameSlots& slots, const NuiImageFrame* frame);

// True for the streams the runtimes offer: colour or depth at 640 x 480, no
// frame flags, no event, a frame limit of 1..kMaxFrameLimit and somewhere to
// store the handle.
bool isSupportedStreamRequest(int32_t imageType, int32_t resolution, uint32_t frameFlags,
                              uint32_t frameLimit, const void* nextFrameEvent,
                              const NuiStreamHandle* stream);

// The NuiInitialize use a stream of that image type needs.
uint32_t initialiseUseFor(int32_t imageType);

// True for the NuiInitialize flags the runtimes take: colour, depth or both.
bool isSupportedInitialise(uint32_t flags);

// NuiImageStreamOpen for a runtime with one stream of each type whose
// sensor was initialised with `initialisedFlags`: the stream asked for,
// its slots reset and marked open with its type, and its handle stored; or
// null with the status to answer in `status` (the handle untouched).
template <typename Stream>
Stream* openStream(int32_t imageType, int32_t resolution, uint32_t frameFlags, uint32_t frameLimit,
                   void* nextFrameEvent, NuiStreamHandle* handle, uint32_t initialisedFlags, Stream& colour,
                   Stream& depth, NuiStatus& status) {
    status = NUI_E_INVALID_ARG;
    if (!isSupportedStreamRequest(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, handle)) {
        return nullptr;
    }
    status = NUI_E_FAIL;
    if ((initialisedFlags & initialiseUseFor(imageType)) == 0) return nullptr;
    Stream* s = imageType == NUI_IMAGE_TYPE_COLOUR ? &colour : &depth;
    resetFrameSlots(s->slots, frameLimit);
    s->open = true;
    s->imageType = imageType;
    *handle = s;
    status = NUI_OK;
    return s;
}

// Each runtime keeps one stream of each type, whose handle is its address,
// so that a foreign or stale pointer is told apart by comparison alone.
// The open stream a handle names, or null.
template <typename Stream>
Stream* streamForHandle(NuiStreamHandle handle, Stream& colour, Stream& depth) {
    if (handle == &colour && colour.open) return &colour;
    if (handle == &depth && depth.open) return &depth;
    return nullptr;
}

// NuiImageStreamReleaseFrame for a stream from streamForHandle (null: not a
// stream of this runtime).
template <typename Stream>
NuiStatus releaseStreamFrame(Stream* stream, const NuiImageFrame* frame) {
    return stream != nullptr && releaseFrameSlot(stream->slots, frame) ? NUI_OK : NUI_E_INVALID_ARG;
}

#endif
