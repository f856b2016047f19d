/*
 * Tracks which of a stream's frame slots are lent out, through one held flag per slot. A runtime
 * takes a slot from freeFrameSlot, writes its pixels, and calls holdFrameSlot to get the frame to
 * hand out; releaseFrameSlot makes the slot free again. Nothing here locks, and the checks on
 * stream and initialise arguments touch no slot.
 */
#include "frame_slots.h"

bool resetFrameSlots(FrameSlots& slots, uint32_t frameLimit) {
    if (frameLimit == 0 || frameLimit > kMaxFrameLimit) return false;
    slots.limit = frameLimit;
    for (FrameSlot& s : slots.slot) s.held = false;
    return true;
}

// Does not mark the slot, so a second call before holdFrameSlot returns the same one.
FrameSlot* freeFrameSlot(FrameSlots& slots) {
    for (uint32_t i = 0; i < slots.limit; ++i) {
        if (!slots.slot[i].held) return &slots.slot[i];
    }
    return nullptr;
}

const NuiImageFrame* holdFrameSlot(FrameSlot& slot, int32_t imageType, uint32_t frameNumber,
                                   int64_t timestampMs) {
    const int32_t bytesPerPixel =
        imageType == NUI_IMAGE_TYPE_DEPTH ? NUI_DEPTH_BYTES_PER_PIXEL : NUI_COLOUR_BYTES_PER_PIXEL;
    // The texture points into the slot itself, so a slot must stay at its address while its frame
    // is out.
    slot.texture = NuiFrameTexture{kSlotWidth, kSlotHeight, bytesPerPixel, 0, slot.pixels};
    slot.frame = NuiImageFrame{timestampMs, frameNumber, imageType, NUI_RESOLUTION_640X480, &slot.texture};
    slot.held = true;
    return &slot.frame;
}

bool releaseFrameSlot(FrameSlots& slots, const NuiImageFrame* frame) {
    for (uint32_t i = 0; i < slots.limit; ++i) {
        // Compares addresses without reading through frame, so a foreign pointer or a second
        // release simply gives false.
        if (slots.slot[i].held && frame == &slots.slot[i].frame) {
            slots.slot[i].held = false;
            return true;
        }
    }
    return false;
}

bool isSupportedStreamRequest(int32_t imageType, int32_t resolution, uint32_t frameFlags,
                              uint32_t frameLimit, const void* nextFrameEvent,
                              const NuiStreamHandle* stream) {
    return (imageType == NUI_IMAGE_TYPE_COLOUR || imageType == NUI_IMAGE_TYPE_DEPTH) &&
           resolution == NUI_RESOLUTION_640X480 && frameFlags == 0 && frameLimit >= 1 &&
           frameLimit <= kMaxFrameLimit && nextFrameEvent == nullptr && stream != nullptr;
}

uint32_t initialiseUseFor(int32_t imageType) {
    return imageType == NUI_IMAGE_TYPE_COLOUR ? NUI_INITIALIZE_USES_COLOUR : NUI_INITIALIZE_USES_DEPTH;
}

bool isSupportedInitialise(uint32_t flags) {
    constexpr uint32_t kSupported = NUI_INITIALIZE_USES_COLOUR | NUI_INITIALIZE_USES_DEPTH;
    return flags != 0 && (flags & ~kSupported) == 0;
}
