// A recording, scripted stand-in for the sensor runtime.  Every call is
// recorded with its arguments.  Each NuiImageStreamGetNextFrame on a handle
// the stand-in opened takes the next scripted answer (a full frame when the
// script is empty); a null or unknown handle fails as a real runtime does.
// A delivered frame's pixel memory is exactly as large as its texture
// claims, so a sanitizer sees any read past it.  Its motor is the SDK's two
// elevation calls over a whole-degree angle (0 at first); it has no
// accelerometer.  Built with STANDIN_AS_LIVE_SENSOR it is the live sensor
// behind the project's runtime (live_sensor.h) instead of a runtime itself,
// so that the unit tests reach it through the runtime's own calls.
#ifndef KORVANEL_TESTS_RECORDING_SDK_H
#define KORVANEL_TESTS_RECORDING_SDK_H

#include <stdint.h>

#include "nui_api.h"
#include "standin_api.h"

extern "C" {

// What a scripted get answers.
enum FrameAnswer {
    kAnswerFrame,        // success, a whole 640 x 480 frame of the stream's format
    kAnswerTimeout,      // NUI_E_FRAME_TIMEOUT, no frame
    kAnswerNullPixels,   // success, texture pixels null
    kAnswerZeroHeight,   // success, texture height 0
    kAnswerZeroWidth,    // success, texture width 0
    kAnswerZeroBytes,    // success, bytes per pixel 0
    kAnswerNarrow,       // success, 320 pixels wide (half the memory)
    kAnswerShort,        // success, 240 rows
    kAnswerWrongBytes,   // success, the other stream's pixel size
    kAnswerNullTexture,  // success, frame with no texture
    kAnswerNullFrame,    // success, but no frame stored
    kAnswerCount
};

enum SdkCallKind { kCallInitialize, kCallOpen, kCallGet, kCallRelease, kCallKinds };

// A get's answer in full, for answers the named ones do not cover.
struct FrameScript {
    int32_t status;         // what the get returns
    bool storeFrame;        // on success, whether a frame pointer is stored at all
    bool nullTexture;       // the frame has no texture
    bool nullPixels;        // the texture's pixel pointer is null
    int32_t width, height, bytesPerPixel;
    void* pixels;           // the caller's memory, or null for the stand-in's own,
                            // of exactly width * height * bytesPerPixel bytes
};

struct SdkCall {
    int kind;              // SdkCallKind
    int64_t arguments[6];  // in call order; pointers as integers
    int32_t status;        // what the stand-in answered
};

STANDIN_API void sdkReset(void);  // forgets calls, script, faults and held frames; streams stay open
// sdkReset, and closes every stream: handles handed out before are unknown
// from now on (a get on one fails as on any unknown handle).  Each test and
// each fuzz input starts with it; opening more than 32 streams without it
// aborts.
STANDIN_API void sdkResetAll(void);
STANDIN_API void sdkScript(int answer);  // appends one FrameAnswer
STANDIN_API void sdkScriptFrame(const FrameScript* answer);  // appends one answer in full
// Appends a whole frame numbered `frameNumber`, `timestampMs` after the
// stream opened, as the sensor's record says.
STANDIN_API void sdkScriptNumberedFrame(uint32_t frameNumber, int64_t timestampMs);
// Makes the occurrence-th call (1-based, counted from now) of that kind fail
// with NUI_E_FAIL and have no effect; 0 clears it.
STANDIN_API void sdkFailCall(int kind, int occurrence);
STANDIN_API int sdkCallCount(void);
STANDIN_API SdkCall sdkCall(int index);
STANDIN_API void* sdkLastOpened(int imageType);  // handle of the last open of that type, or null
STANDIN_API int sdkFramesHeld(void);            // handed out and not given back
STANDIN_API bool sdkKnowsHandle(void* stream);   // a stream opened since sdkResetAll
// The frame number of the last frame handed out on a stream (for expected values).
STANDIN_API uint32_t sdkLastFrameNumber(void* stream);

}

#endif
