// The live sensor on Windows: the SDK's own runtime, MSRKinectNUI.dll,
// bound at the first call rather than when this library loads, so that a
// machine without the SDK still plays recordings back.  Without it every
// call fails, as a sensor that does not answer.  The motor is driven
// through the SDK's two elevation calls where its runtime offers them; it
// gives no accelerometer reading.

#include <math.h>
#include <windows.h>

#include "live_sensor.h"
#include "nui_api.h"
#include "windows/bound_call.h"

namespace {

using Initialize = NuiStatus(NUI_CALL*)(uint32_t);
using StreamOpen = NuiStatus(NUI_CALL*)(int32_t, int32_t, uint32_t, uint32_t, void*, NuiStreamHandle*);
using GetNextFrame = NuiStatus(NUI_CALL*)(NuiStreamHandle, uint32_t, const NuiImageFrame**);
using ReleaseFrame = NuiStatus(NUI_CALL*)(NuiStreamHandle, const NuiImageFrame*);
// NuiCameraElevationSetAngle(degrees) and NuiCameraElevationGetAngle(&degrees):
// the camera's elevation in whole degrees above level.
using ElevationSet = NuiStatus(NUI_CALL*)(int32_t);
using ElevationGet = NuiStatus(NUI_CALL*)(int32_t*);

struct Sdk {
    bool bound;
    Initialize initialize;
    StreamOpen streamOpen;
    GetNextFrame getNextFrame;
    ReleaseFrame releaseFrame;
    ElevationSet elevationSet;  // null where the runtime has none
    ElevationGet elevationGet;
};

Sdk sdk = {};
double elevation = NAN;  // as the SDK last gave it

// The SDK installs its runtime among the system's DLLs; the search leaves
// out the current folder, whose DLLs nobody chose.
bool bindSdk() {
    if (sdk.bound) return true;
    HMODULE dll = LoadLibraryExW(L"MSRKinectNUI.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (dll == nullptr) return false;
    Sdk found = {true, boundCall<Initialize>(dll, "NuiInitialize"), boundCall<StreamOpen>(dll, "NuiImageStreamOpen"),
                 boundCall<GetNextFrame>(dll, "NuiImageStreamGetNextFrame"),
                 boundCall<ReleaseFrame>(dll, "NuiImageStreamReleaseFrame"),
                 boundCall<ElevationSet>(dll, "NuiCameraElevationSetAngle"),
                 boundCall<ElevationGet>(dll, "NuiCameraElevationGetAngle")};
    if (found.elevationSet == nullptr || found.elevationGet == nullptr) {  // both or neither
        found.elevationSet = nullptr;
        found.elevationGet = nullptr;
    }
    if (found.initialize == nullptr || found.streamOpen == nullptr || found.getNextFrame == nullptr ||
        found.releaseFrame == nullptr) {
        FreeLibrary(dll);
        return false;
    }
    sdk = found;
    return true;
}

bool hasElevation() { return bindSdk() && sdk.elevationGet != nullptr; }

// The elevation as the SDK gives it now, or NaN.
double readElevation() {
    int32_t degrees = 0;
    return hasElevation() && sdk.elevationGet(&degrees) >= 0 ? degrees : NAN;
}

}  // namespace

NuiStatus liveInitialize(uint32_t flags) {
    if (!bindSdk()) return NUI_E_NO_DEVICE;
    const NuiStatus status = sdk.initialize(flags);
    elevation = status >= 0 ? readElevation() : NAN;
    return status;
}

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

SensorMotion liveMotion() {
    SensorMotion motion = unknownMotion();
    motion.tilt = elevation;
    return motion;
}

bool liveHasMotor(char* reason, size_t reasonSize) {
    if (hasElevation()) return true;
    copyReason(reason, reasonSize,
               bindSdk() ? "the SDK's MSRKinectNUI.dll here offers no elevation calls"
                         : "no sensor: the SDK's MSRKinectNUI.dll is not installed");
    return false;
}

bool liveHasLed(char* reason, size_t reasonSize) {
    copyReason(reason, reasonSize, "the SDK gives no way to set the LED");
    return false;
}

bool liveSetTilt(double degrees, double& reached, char* reason, size_t reasonSize) {
    if (sdk.elevationSet(static_cast<int32_t>(lround(degrees))) < 0) {
        copyReason(reason, reasonSize, "the SDK refused to move the motor (is the sensor initialised?)");
        return false;
    }
    elevation = readElevation();
    reached = elevation;
    return true;
}

bool liveSetLed(int32_t, char* reason, size_t reasonSize) { return liveHasLed(reason, reasonSize); }

const char* liveSensorName() { return "the sensor through the SDK's MSRKinectNUI.dll"; }
bool liveSensorReadsRowByRow() { return true; }

bool liveSensorInstalled() { return bindSdk(); }
