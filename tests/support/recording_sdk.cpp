#include "recording_sdk.h"

#include <stdlib.h>
#include <string.h>

#include "frame_pattern.h"

namespace {

constexpr int kMaxCalls = 64;
constexpr int kMaxScript = 16;
constexpr int kMaxStreams = 32;
constexpr int kWidth = NUI_640X480_WIDTH;
constexpr int kHeight = NUI_640X480_HEIGHT;

struct Stream {
    int32_t imageType;
    uint32_t framesServed;
    uint32_t lastFrameNumber;
    NuiImageFrame frame;
    NuiFrameTexture texture;
    bool held;
};

SdkCall calls[kMaxCalls];
int callCount = 0;
int script[kMaxScript];
int scriptLength = 0;
int scriptNext = 0;
Stream streams[kMaxStreams];
int streamCount = 0;
void* pixelMemory[kMaxStreams];

void record(int kind, int32_t status, int64_t a0, int64_t a1 = 0, int64_t a2 = 0, int64_t a3 = 0,
            int64_t a4 = 0, int64_t a5 = 0) {
    if (callCount == kMaxCalls) return;
    calls[callCount++] = SdkCall{kind, {a0, a1, a2, a3, a4, a5}, status};
}

int64_t asInteger(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

Stream* findStream(NuiStreamHandle handle) {
    for (int i = 0; i < streamCount; ++i) {
        if (handle == &streams[i]) return &streams[i];
    }
    return nullptr;
}

// Fills the stream's pixel memory with frame n of the pattern.
void paintFrame(Stream* s, int index, uint32_t frameNumber) {
    const int bytesPerPixel = s->imageType == NUI_IMAGE_TYPE_DEPTH ? NUI_DEPTH_BYTES_PER_PIXEL
                                                                    : NUI_COLOUR_BYTES_PER_PIXEL;
    if (pixelMemory[index] == nullptr) {
        pixelMemory[index] = malloc(static_cast<size_t>(kWidth) * kHeight * bytesPerPixel);
    }
    if (s->imageType == NUI_IMAGE_TYPE_DEPTH) {
        uint16_t* depth = static_cast<uint16_t*>(pixelMemory[index]);
        for (uint32_t k = 0; k < static_cast<uint32_t>(kWidth * kHeight); ++k) {
            depth[k] = depthPatternPixel(k, frameNumber);
        }
    } else {
        uint8_t* colour = static_cast<uint8_t*>(pixelMemory[index]);
        for (uint32_t b = 0; b < static_cast<uint32_t>(kWidth * kHeight * 4); ++b) {
            colour[b] = colourPatternByte(b, frameNumber);
        }
    }
    s->texture = NuiFrameTexture{kWidth, kHeight, bytesPerPixel, 0, pixelMemory[index]};
}

void shapeTexture(Stream* s, int answer) {
    NuiFrameTexture& t = s->texture;
    switch (answer) {
        case kAnswerNullPixels: t.pixels = nullptr; break;
        case kAnswerZeroHeight: t.height = 0; break;
        case kAnswerZeroWidth: t.width = 0; break;
        case kAnswerZeroBytes: t.bytesPerPixel = 0; break;
        case kAnswerNarrow: t.width = kWidth / 2; break;
        case kAnswerShort: t.height = kHeight / 2; break;
        case kAnswerWrongBytes:
            t.bytesPerPixel = t.bytesPerPixel == NUI_DEPTH_BYTES_PER_PIXEL
                                  ? NUI_COLOUR_BYTES_PER_PIXEL : NUI_DEPTH_BYTES_PER_PIXEL;
            break;
        default: break;
    }
    s->frame.texture = answer == kAnswerNullTexture ? nullptr : &s->texture;
}

}  // namespace

extern "C" {

NuiStatus NUI_CALL NuiInitialize(uint32_t flags) {
    record(kCallInitialize, NUI_OK, flags);
    return NUI_OK;
}

NuiStatus NUI_CALL NuiImageStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags,
                                      uint32_t frameLimit, void* nextFrameEvent,
                                      NuiStreamHandle* stream) {
    NuiStatus status = NUI_OK;
    if (streamCount == kMaxStreams) {
        status = NUI_E_FAIL;
    } else {
        Stream* s = &streams[streamCount++];
        *s = Stream{imageType, 0, 0, NuiImageFrame{}, NuiFrameTexture{}, false};
        *stream = s;
    }
    record(kCallOpen, status, imageType, resolution, frameFlags, frameLimit, asInteger(nextFrameEvent),
           asInteger(stream));
    return status;
}

NuiStatus NUI_CALL NuiImageStreamGetNextFrame(NuiStreamHandle stream, uint32_t waitMs,
                                              const NuiImageFrame** frame) {
    Stream* s = findStream(stream);
    const int answer = scriptNext < scriptLength ? script[scriptNext++] : kAnswerFrame;
    NuiStatus status = NUI_OK;
    if (s == nullptr) {
        status = NUI_E_INVALID_ARG;
    } else if (answer == kAnswerTimeout) {
        status = NUI_E_FRAME_TIMEOUT;
    } else if (answer != kAnswerNullFrame) {
        const uint32_t number = s->framesServed++;
        s->lastFrameNumber = number;
        paintFrame(s, static_cast<int>(s - streams), number);
        s->frame.frameNumber = number;
        s->frame.imageType = s->imageType;
        s->frame.resolution = NUI_RESOLUTION_640X480;
        shapeTexture(s, answer);
        s->held = true;
        *frame = &s->frame;
    }
    record(kCallGet, status, asInteger(stream), waitMs, asInteger(frame),
           status >= 0 && answer != kAnswerNullFrame ? asInteger(*frame) : 0);
    return status;
}

NuiStatus NUI_CALL NuiImageStreamReleaseFrame(NuiStreamHandle stream, const NuiImageFrame* frame) {
    Stream* s = findStream(stream);
    NuiStatus status = NUI_E_INVALID_ARG;
    if (s != nullptr && s->held && frame == &s->frame) {
        s->held = false;
        status = NUI_OK;
    }
    record(kCallRelease, status, asInteger(stream), asInteger(frame));
    return status;
}

void sdkReset(void) {
    callCount = 0;
    scriptLength = 0;
    scriptNext = 0;
}

void sdkScript(int answer) {
    if (scriptLength < kMaxScript) script[scriptLength++] = answer;
}

int sdkCallCount(void) { return callCount; }
SdkCall sdkCall(int index) { return calls[index]; }

void* sdkLastOpened(int imageType) {
    for (int i = streamCount - 1; i >= 0; --i) {
        if (streams[i].imageType == imageType) return &streams[i];
    }
    return nullptr;
}

int sdkFramesHeld(void) {
    int held = 0;
    for (int i = 0; i < streamCount; ++i) held += streams[i].held ? 1 : 0;
    return held;
}

uint32_t sdkLastFrameNumber(void* stream) {
    Stream* s = findStream(stream);
    return s != nullptr ? s->lastFrameNumber : 0;
}

}
