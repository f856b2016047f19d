/*
 * Answers the sensor runtime's four stream calls from static tables, so that a test can dictate
 * each answer and read back what was asked. A get takes the next entry of `script`, turns it into
 * a FrameScript and lets deliver() build the frame inside the stream's own slot; the release
 * clears that slot's held flag. The same four functions sit behind either the live sensor
 * interface or the Nui entry points, chosen at build time. The sdk functions at the end fill the
 * script, arm a failure and read the log. All of it shares plain globals with no lock, so calls
 * have to come one at a time.
 */
#include "recording_sdk.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame_pattern.h"

namespace {

constexpr int kMaxCalls = 64;
constexpr int kMaxScript = 16;
constexpr int kMaxStreams = 32;
constexpr int kWidth = NUI_640X480_WIDTH;
constexpr int kHeight = NUI_640X480_HEIGHT;
// The most pixel memory the stand-in makes for one frame: a whole colour frame.
constexpr int64_t kMaxPixelBytes = int64_t{kWidth} * kHeight * NUI_COLOUR_BYTES_PER_PIXEL;

// A handle is the address of its slot in `streams`. The frame and texture handed out live in the
// slot too, so the next delivery on the stream overwrites what an earlier frame pointer shows.
struct Stream {
    int32_t imageType;
    // Doubles as the frame number when the script gives none, so the first such frame on a new
    // stream is number 0.
    uint32_t framesServed;
    uint32_t lastFrameNumber;
    NuiImageFrame frame;
    NuiFrameTexture texture;
    // Freed by the stream's next delivery or by sdkReset; stays null when the script brings its
    // own memory or asks for null pixels.
    void* ownPixels;  // the stand-in's pixel memory for the frame handed out
    bool held;
};

SdkCall calls[kMaxCalls];
int callCount = 0;
// One scripted answer: a named one is shaped for the stream at the get.
struct Scripted {
    int named;           // a FrameAnswer, or -1 for `custom`
    FrameScript custom;
    bool numbered;       // frameNumber and timestampMs as given
    uint32_t frameNumber;
    int64_t timestampMs;
};

Scripted script[kMaxScript];
int scriptLength = 0;
// Answers taken are not removed, only passed over, so kMaxScript bounds the answers between two
// resets and not just those still waiting.
int scriptNext = 0;
Stream streams[kMaxStreams];
int streamCount = 0;
int failKind = -1;
int failCountdown = 0;
// Neither reset touches the angle, so it carries over from one case to the next.
int32_t elevation = 0;  // the motor's angle, whole degrees above level

void record(int kind, int32_t status, int64_t a0, int64_t a1 = 0, int64_t a2 = 0, int64_t a3 = 0,
            int64_t a4 = 0, int64_t a5 = 0) {
    // Calls past the 64th are still answered but no longer logged, so sdkCallCount stops at 64.
    if (callCount == kMaxCalls) return;
    calls[callCount++] = SdkCall{kind, {a0, a1, a2, a3, a4, a5}, status};
}

int64_t asInteger(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

// True when this call is the one sdkFailCall picked.
bool injectedFailure(int kind) {
    // Armed for the second get, the first takes the countdown from 2 to 1 and passes; the second
    // takes it to 0 and fails. Calls of other kinds do not count.
    if (kind != failKind || failCountdown <= 0) return false;
    if (--failCountdown > 0) return false;
    failKind = -1;
    return true;
}

// The handle is compared and not dereferenced, so a null or foreign pointer simply finds nothing.
Stream* findStream(NuiStreamHandle handle) {
    for (int i = 0; i < streamCount; ++i) {
        if (handle == &streams[i]) return &streams[i];
    }
    return nullptr;
}

int bytesPerPixelOf(const Stream& s) {
    // Any type other than depth counts as colour.
    return s.imageType == NUI_IMAGE_TYPE_DEPTH ? NUI_DEPTH_BYTES_PER_PIXEL : NUI_COLOUR_BYTES_PER_PIXEL;
}

FrameScript namedAnswer(int answer, const Stream& s) {
    const int bpp = bytesPerPixelOf(s);
    // Starts as a whole, successful frame; each case below changes one property, and kAnswerFrame
    // leaves it as it is.
    FrameScript f{NUI_OK, true, false, false, kWidth, kHeight, bpp, nullptr};
    switch (answer) {
        case kAnswerTimeout: f.status = NUI_E_FRAME_TIMEOUT; break;
        case kAnswerNullPixels: f.nullPixels = true; break;
        case kAnswerZeroHeight: f.height = 0; break;
        case kAnswerZeroWidth: f.width = 0; break;
        case kAnswerZeroBytes: f.bytesPerPixel = 0; break;
        case kAnswerNarrow: f.width = kWidth / 2; break;
        case kAnswerShort: f.height = kHeight / 2; break;
        case kAnswerWrongBytes:
            f.bytesPerPixel = bpp == NUI_DEPTH_BYTES_PER_PIXEL ? NUI_COLOUR_BYTES_PER_PIXEL : NUI_DEPTH_BYTES_PER_PIXEL;
            break;
        case kAnswerNullTexture: f.nullTexture = true; break;
        case kAnswerNullFrame: f.storeFrame = false; break;
        default: break;
    }
    return f;
}

// The pattern frame n, cut to the memory's size: a whole frame holds exactly
// what tests expect, a smaller one a prefix of it.
void paintPattern(const Stream& s, void* memory, int64_t bytes, uint32_t frameNumber) {
    if (s.imageType == NUI_IMAGE_TYPE_DEPTH) {
        // The loop counts whole 16-bit pixels, so an odd size leaves its last byte unset: 3 bytes
        // give one pixel.
        uint16_t* depth = static_cast<uint16_t*>(memory);
        for (int64_t k = 0; k < bytes / 2; ++k) depth[k] = depthPatternPixel(static_cast<uint32_t>(k), frameNumber);
    } else {
        uint8_t* colour = static_cast<uint8_t*>(memory);
        for (int64_t b = 0; b < bytes; ++b) colour[b] = colourPatternByte(static_cast<uint32_t>(b), frameNumber);
    }
}

// Hands out a frame shaped by the script, with memory of exactly the claimed
// size (capped at a whole colour frame; a claim beyond it gets less memory).
void deliver(Stream* s, const FrameScript& f, const Scripted* numbering) {
    // The stream's previous pixels go even if that frame is still held, so a pointer kept from an
    // earlier get is dead from here on.
    free(s->ownPixels);
    s->ownPixels = nullptr;
    // A scripted number replaces the count but does not stop it: if a stream's first frame is
    // numbered 100, its next plain one is number 1.
    const uint32_t number = numbering != nullptr && numbering->numbered ? numbering->frameNumber : s->framesServed;
    const int64_t timestamp = numbering != nullptr && numbering->numbered ? numbering->timestampMs : 0;
    ++s->framesServed;
    s->lastFrameNumber = number;
    void* pixels = f.pixels;
    // Memory supplied by the script is used as it is: it is neither painted here nor freed later.
    if (pixels == nullptr && !f.nullPixels) {
        // Each factor clamped first, so that no claim overflows the product.
        auto clamp = [](int32_t v) { return int64_t{v < 0 ? 0 : v > 65536 ? 65536 : v}; };
        // The largest product is 65536 cubed, or 2^48, which fits in 64 bits. A negative size
        // counts as 0 here, though the texture still reports it as given.
        int64_t bytes = clamp(f.width) * clamp(f.height) * clamp(f.bytesPerPixel);
        if (bytes > kMaxPixelBytes) bytes = kMaxPixelBytes;
        // An empty claim still gets one byte, since malloc(0) may return null and a zero-height
        // frame has to differ from one with null pixels.
        s->ownPixels = malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
        paintPattern(*s, s->ownPixels, bytes, number);
        pixels = s->ownPixels;
    }
    // nullPixels wins over memory the script supplied.
    s->texture = NuiFrameTexture{f.width, f.height, f.bytesPerPixel, 0, f.nullPixels ? nullptr : pixels};
    s->frame = NuiImageFrame{timestamp, number, s->imageType, NUI_RESOLUTION_640X480, f.nullTexture ? nullptr : &s->texture};
    s->held = true;
}

}  // namespace

static NuiStatus standinInitialize(uint32_t flags) {
    const NuiStatus status = injectedFailure(kCallInitialize) ? NUI_E_FAIL : NUI_OK;
    record(kCallInitialize, status, flags);
    return status;
}

static NuiStatus standinStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags, uint32_t frameLimit,
                            void* nextFrameEvent, NuiStreamHandle* stream) {
    NuiStatus status = NUI_OK;
    // Checked ahead of the injected failure, so even an open that was meant to fail aborts once
    // the slots are full.
    if (streamCount == kMaxStreams) {
        // A test that opens this many streams without sdkResetAll has lost
        // track of its state; answering as a runtime would hide that.
        fprintf(stderr, "recording runtime: all %d stream slots used; reset with sdkResetAll\n", kMaxStreams);
        abort();
    }
    if (injectedFailure(kCallOpen)) {
        status = NUI_E_FAIL;
    } else {
        // An injected failure takes no slot and leaves *stream unwritten. A slot used again after
        // sdkResetAll can be overwritten whole, because its pixels were freed there.
        Stream* s = &streams[streamCount++];
        *s = Stream{imageType, 0, 0, NuiImageFrame{}, NuiFrameTexture{}, nullptr, false};
        *stream = s;
    }
    // The last argument logged is the address the handle is written to, not the handle itself;
    // sdkLastOpened gives that.
    record(kCallOpen, status, imageType, resolution, frameFlags, frameLimit, asInteger(nextFrameEvent),
           asInteger(stream));
    return status;
}

// Does not wait: waitMs is only logged, and a scripted timeout comes back at once.
static NuiStatus standinGetNextFrame(NuiStreamHandle stream, uint32_t waitMs, const NuiImageFrame** frame) {
    Stream* s = findStream(stream);
    const bool scripted = scriptNext < scriptLength;
    // The answer is taken before the handle and the injected failure are looked at, so a failing
    // get uses one up too: if the first of two gets is made to fail, the second receives the
    // second answer.
    const Scripted* next = scripted ? &script[scriptNext++] : nullptr;
    NuiStatus status = NUI_E_INVALID_ARG;
    bool stored = false;
    if (injectedFailure(kCallGet)) {
        status = NUI_E_FAIL;
    } else if (s != nullptr) {
        const FrameScript f = next == nullptr   ? namedAnswer(kAnswerFrame, *s)
                              : next->named >= 0 ? namedAnswer(next->named, *s)
                                                 : next->custom;
        status = f.status;
        // Success is told by the sign, as with an HRESULT. Without a delivery *frame is left
        // untouched.
        if (status >= 0 && f.storeFrame) {
            deliver(s, f, next);
            *frame = &s->frame;
            stored = true;
        }
    }
    // *frame is read only if this call stored it, as the caller's variable may hold nothing yet.
    record(kCallGet, status, asInteger(stream), waitMs, asInteger(frame), stored ? asInteger(*frame) : 0);
    return status;
}

static NuiStatus standinReleaseFrame(NuiStreamHandle stream, const NuiImageFrame* frame) {
    Stream* s = findStream(stream);
    NuiStatus status = NUI_E_INVALID_ARG;
    if (injectedFailure(kCallRelease)) {
        // The frame stays held after an injected failure, so sdkFramesHeld still counts it. A
        // second release of one frame, or a release through another stream's handle, gets the
        // invalid-argument status.
        status = NUI_E_FAIL;
    } else if (s != nullptr && s->held && frame == &s->frame) {
        s->held = false;
        status = NUI_OK;
    }
    record(kCallRelease, status, asInteger(stream), asInteger(frame));
    return status;
}

#ifdef STANDIN_AS_LIVE_SENSOR

#include "live_sensor.h"

NuiStatus liveInitialize(uint32_t flags) { return standinInitialize(flags); }
NuiStatus liveStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags, uint32_t frameLimit,
                         void* nextFrameEvent, NuiStreamHandle* stream) {
    return standinStreamOpen(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, stream);
}
NuiStatus liveGetNextFrame(NuiStreamHandle stream, uint32_t waitMs, const NuiImageFrame** frame) {
    return standinGetNextFrame(stream, waitMs, frame);
}
NuiStatus liveReleaseFrame(NuiStreamHandle stream, const NuiImageFrame* frame) {
    return standinReleaseFrame(stream, frame);
}
const char* liveSensorName() { return "the recording stand-in"; }
bool liveSensorReadsRowByRow() { return true; }
bool liveSensorInstalled() { return true; }

// As the SDK's runtime behind the Windows runtime: the elevation, no
// accelerometer, no LED.
SensorMotion liveMotion() {
    SensorMotion motion = unknownMotion();
    motion.tilt = elevation;
    return motion;
}
bool liveHasMotor(char*, size_t) { return true; }
bool liveHasLed(char* reason, size_t reasonSize) {
    copyReason(reason, reasonSize, "the SDK gives no way to set the LED");
    return false;
}
bool liveSetTilt(double degrees, double& reached, char*, size_t) {
    // lround takes halves away from zero, so 10.5 becomes 11 and -10.5 becomes -11; `reached`
    // tells the caller the whole degree kept.
    elevation = static_cast<int32_t>(lround(degrees));
    reached = elevation;
    return true;
}
bool liveSetLed(int32_t, char* reason, size_t reasonSize) { return liveHasLed(reason, reasonSize); }

#else

extern "C" {

NuiStatus NUI_CALL NuiInitialize(uint32_t flags) { return standinInitialize(flags); }
NuiStatus NUI_CALL NuiImageStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags,
                                      uint32_t frameLimit, void* nextFrameEvent, NuiStreamHandle* stream) {
    return standinStreamOpen(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, stream);
}
NuiStatus NUI_CALL NuiImageStreamGetNextFrame(NuiStreamHandle stream, uint32_t waitMs,
                                              const NuiImageFrame** frame) {
    return standinGetNextFrame(stream, waitMs, frame);
}
NuiStatus NUI_CALL NuiImageStreamReleaseFrame(NuiStreamHandle stream, const NuiImageFrame* frame) {
    return standinReleaseFrame(stream, frame);
}

// The SDK's elevation calls, which the Windows runtime binds where present.
NuiStatus NUI_CALL NuiCameraElevationSetAngle(int32_t degrees) {
    // The elevation calls are not logged and sdkFailCall cannot reach them.
    elevation = degrees;
    return NUI_OK;
}
NuiStatus NUI_CALL NuiCameraElevationGetAngle(int32_t* degrees) {
    *degrees = elevation;
    return NUI_OK;
}

}  // extern "C"

#endif

extern "C" {

// framesServed survives, so numbering runs on: after three plain frames and a reset, the stream's
// next one is number 3.
void sdkReset(void) {
    for (int i = 0; i < streamCount; ++i) {  // a new case starts clean
        streams[i].held = false;
        free(streams[i].ownPixels);
        streams[i].ownPixels = nullptr;
    }
    callCount = 0;
    scriptLength = 0;
    scriptNext = 0;
    failKind = -1;
    failCountdown = 0;
}

void sdkResetAll(void) {
    // Has to come before the count is cleared, because it frees the pixels of the first
    // streamCount slots only.
    sdkReset();
    streamCount = 0;  // every handle handed out so far is now unknown
}

void sdkScript(int answer) {
    // Once the script is full, further answers are dropped without a sign.
    if (scriptLength < kMaxScript) script[scriptLength++] = Scripted{answer, FrameScript{}, false, 0, 0};
}

void sdkScriptFrame(const FrameScript* answer) {
    // The struct is copied but the memory behind `pixels` is not, so that has to outlive the get
    // and every read of the frame.
    if (scriptLength < kMaxScript) script[scriptLength++] = Scripted{-1, *answer, false, 0, 0};
}

void sdkScriptNumberedFrame(uint32_t frameNumber, int64_t timestampMs) {
    if (scriptLength < kMaxScript) script[scriptLength++] = Scripted{kAnswerFrame, FrameScript{}, true, frameNumber, timestampMs};
}

void sdkFailCall(int kind, int occurrence) {
    // An occurrence of 0 or less disarms; a new call replaces a failure still waiting.
    failKind = occurrence > 0 ? kind : -1;
    failCountdown = occurrence;
}

int sdkCallCount(void) { return callCount; }
// The index is not checked: it has to be at least 0 and below sdkCallCount().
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

bool sdkKnowsHandle(void* stream) { return findStream(stream) != nullptr; }

uint32_t sdkLastFrameNumber(void* stream) {
    Stream* s = findStream(stream);
    // 0 can also mean an unknown handle, a stream that has served nothing, or a first frame
    // numbered 0.
    return s != nullptr ? s->lastFrameNumber : 0;
}

}
