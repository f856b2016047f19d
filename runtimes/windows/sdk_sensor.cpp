// The live sensor on Windows: the SDK's own runtime, MSRKinectNUI.dll,
// bound at the first call rather than when this library loads, so that a
// machine without the SDK still plays recordings back.  Without it every
// call fails, as a sensor that does not answer.

#include <windows.h>

#include "live_sensor.h"
#include "nui_api.h"
#include "windows/bound_call.h"

namespace {

using Initialize = NuiStatus(NUI_CALL*)(uint32_t);
using StreamOpen = NuiStatus(NUI_CALL*)(int32_t, int32_t, uint32_t, uint32_t, void*, NuiStreamHandle*);
using GetNextFrame = NuiStatus(NUI_CALL*)(NuiStreamHandle, uint32_t, const NuiImageFrame**);
using ReleaseFrame = NuiStatus(NUI_CALL*)(NuiStreamHandle, const NuiImageFrame*);

struct Sdk {
    bool bound;
    Initialize initialize;
    StreamOpen streamOpen;
    GetNextFrame getNextFrame;
    ReleaseFrame releaseFrame;
};

Sdk sdk = {};

// The SDK installs its runtime among the system's DLLs; the search leaves
// out the current folder, whose DLLs nobody chose.
bool bindSdk() {
    if (sdk.bound) return true;
    HMODULE dll = LoadLibraryExW(L"MSRKinectNUI.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (dll == nullptr) return false;
    Sdk found = {true, boundCall<Initialize>(dll, "NuiInitialize"), boundCall<StreamOpen>(dll, "NuiImageStreamOpen"),
                 boundCall<GetNextFrame>(dll, "NuiImageStreamGetNextFrame"),
                 boundCall<ReleaseFrame>(dll, "NuiImageStreamReleaseFrame")};
    if (found.initialize == nullptr || found.streamOpen == nullptr || found.getNextFrame == nullptr ||
        found.releaseFrame == nullptr) {
        FreeLibrary(dll);
        return false;
    }
    sdk = found;
    return true;
}

}  // namespace

NuiStatus liveInitialize(uint32_t flags) { return bindSdk() ? sdk.initialize(flags) : NUI_E_NO_DEVICE; }

NuiStatus liveStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags, uint32_t frameLimit,
                         void* nextFrameEvent, NuiStreamHandle* stream) {
    return bindSdk() ? sdk.streamOpen(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, stream)
                     : NUI_E_NO_DEVICE;
}

NuiStatus liveGetNextFrame(NuiStreamHandle stream, uint32_t waitMs, const NuiImageFrame** frame) {
    return bindSdk() ? sdk.getNextFrame(stream, waitMs, frame) : NUI_E_NO_DEVICE;
}

NuiStatus liveReleaseFrame(NuiStreamHandle stream, const NuiImageFrame* frame) {
    return bindSdk() ? sdk.releaseFrame(stream, frame) : NUI_E_NO_DEVICE;
}

const char* liveSensorName() { return "the sensor through the SDK's MSRKinectNUI.dll"; }

bool liveSensorInstalled() { return bindSdk(); }
