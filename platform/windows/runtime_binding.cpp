// The sensor runtime's calls for the Windows modules, bound at the first
// call (the sensor's initialisation, as a rule) rather than when the host
// loads the module: the runtime is KORVANEL_RUNTIME_DLL (the build names
// it: korvanel_runtime_w32.dll or _w64.dll) in the module's own folder,
// which plays recordings back and otherwise hands the calls to the SDK's
// runtime.  While it cannot be found every call fails, as a sensor that
// does not answer, and the next call tries again.

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "nui_api.h"
#include "replay_api.h"
#include "sensor_state_api.h"
#include "windows/bound_call.h"

namespace {

using Initialize = NuiStatus(NUI_CALL*)(uint32_t);
using StreamOpen = NuiStatus(NUI_CALL*)(int32_t, int32_t, uint32_t, uint32_t, void*, NuiStreamHandle*);
using GetNextFrame = NuiStatus(NUI_CALL*)(NuiStreamHandle, uint32_t, const NuiImageFrame**);
using ReleaseFrame = NuiStatus(NUI_CALL*)(NuiStreamHandle, const NuiImageFrame*);
using ChooseReplay = int32_t(NUI_CALL*)(const KorvanelReplayChoice*, char*, uint32_t);
using GetReplayState = void(NUI_CALL*)(KorvanelReplayState*);
using GetSensorState = void(NUI_CALL*)(KorvanelSensorState*);
using SetTilt = int32_t(NUI_CALL*)(double, double*, char*, uint32_t);
using SetLed = int32_t(NUI_CALL*)(int32_t, char*, uint32_t);

// The table is filled whole or stays zeroed: bound is true only together with nine non-null
// pointers, so the calls below test bindRuntime() and never a single pointer. bindRuntime fills it
// by position, so a member added or moved here must move in that initialiser too.
struct Runtime {
    bool bound;
    Initialize initialize;
    StreamOpen streamOpen;
    GetNextFrame getNextFrame;
    ReleaseFrame releaseFrame;
    ChooseReplay chooseReplay;
    GetReplayState getReplayState;
    GetSensorState getSensorState;
    SetTilt setTilt;
    SetLed setLed;
};

// Zeroed at start, so bound is false until the first successful bindRuntime, the one place that
// writes it.
Runtime runtime = {};

// The runtime by its full path beside the module holding this code: never
// a DLL of that name found elsewhere.
bool bindRuntime() {
    if (runtime.bound) return true;
    HMODULE self = nullptr;
    // The function's own address tells Windows which module holds this code, whatever file name it
    // was loaded under. The reference count is left unchanged, so self needs no FreeLibrary.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&bindRuntime), &self)) {
        return false;
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return false;
        // A path that fits gives its length without the NUL, which is less than the buffer's size;
        // a cut one gives the size itself. A 300-character path in the first 260 gives 260, so the
        // buffer doubles to 520; the next round gives 300 and the string is trimmed to that.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    // Keeps the folder with its last separator: C:\tools\module.dll becomes C:\tools\, ready for
    // the runtime's name.
    path.resize(path.find_last_of(L"\\/") + 1);
    path += KORVANEL_RUNTIME_DLL;
    // With a full path, this flag has the DLL's own dependencies looked for in its folder instead
    // of the host program's.
    HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (dll == nullptr) return false;
    Runtime found = {true,
                     boundCall<Initialize>(dll, "NuiInitialize"),
                     boundCall<StreamOpen>(dll, "NuiImageStreamOpen"),
                     boundCall<GetNextFrame>(dll, "NuiImageStreamGetNextFrame"),
                     boundCall<ReleaseFrame>(dll, "NuiImageStreamReleaseFrame"),
                     boundCall<ChooseReplay>(dll, "KorvanelChooseReplay"),
                     boundCall<GetReplayState>(dll, "KorvanelGetReplayState"),
                     boundCall<GetSensorState>(dll, "KorvanelGetSensorState"),
                     boundCall<SetTilt>(dll, "KorvanelSetTilt"),
                     boundCall<SetLed>(dll, "KorvanelSetLed")};
    // One missing export counts as no runtime at all, so a DLL with only some of the calls is
    // never half used.
    if (found.initialize == nullptr || found.streamOpen == nullptr || found.getNextFrame == nullptr ||
        found.releaseFrame == nullptr || found.chooseReplay == nullptr || found.getReplayState == nullptr ||
        found.getSensorState == nullptr || found.setTilt == nullptr || found.setLed == nullptr) {
        // Gives back the reference just taken: each later call tries again, and they would pile up
        // otherwise.
        FreeLibrary(dll);
        return false;
    }
    // Stored only once everything is checked. The DLL is not freed after this, which keeps the
    // pointers valid.
    runtime = found;
    return true;
}

}  // namespace

extern "C" {

NuiStatus NUI_CALL NuiInitialize(uint32_t flags) { return bindRuntime() ? runtime.initialize(flags) : NUI_E_NO_DEVICE; }

NuiStatus NUI_CALL NuiImageStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags, uint32_t frameLimit,
                                      void* nextFrameEvent, NuiStreamHandle* stream) {
    // When binding fails, *stream is left untouched, as nui_api.h promises for a failed open.
    return bindRuntime() ? runtime.streamOpen(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, stream)
                         : NUI_E_NO_DEVICE;
}

NuiStatus NUI_CALL NuiImageStreamGetNextFrame(NuiStreamHandle stream, uint32_t waitMs, const NuiImageFrame** frame) {
    return bindRuntime() ? runtime.getNextFrame(stream, waitMs, frame) : NUI_E_NO_DEVICE;
}

NuiStatus NUI_CALL NuiImageStreamReleaseFrame(NuiStreamHandle stream, const NuiImageFrame* frame) {
    return bindRuntime() ? runtime.releaseFrame(stream, frame) : NUI_E_NO_DEVICE;
}

int32_t NUI_CALL KorvanelChooseReplay(const KorvanelReplayChoice* choice, char* reason, uint32_t reasonSize) {
    if (bindRuntime()) return runtime.chooseReplay(choice, reason, reasonSize);
    // The DLL's name is a wide string, hence %ls. This also answers a choice of the live sensor,
    // since that choice is made in the same DLL.
    snprintf(reason, reasonSize, "%ls, which plays recordings back, is not beside the module", KORVANEL_RUNTIME_DLL);
    return NUI_E_NO_DEVICE;
}

void NUI_CALL KorvanelGetReplayState(KorvanelReplayState* state) {
    if (bindRuntime()) return runtime.getReplayState(state);
    // Zeros read as no recording chosen, no live sensor installed and empty texts; only source
    // then says why.
    memset(state, 0, sizeof *state);
    snprintf(state->source, sizeof state->source,
             "no sensor: %ls is not beside the module, so neither a recording nor the SDK's runtime can be "
             "reached",
             KORVANEL_RUNTIME_DLL);
}

void NUI_CALL KorvanelGetSensorState(KorvanelSensorState* state) {
    if (bindRuntime()) return runtime.getSensorState(state);
    // Leaves hasMotor and hasLed at 0, which the two reasons below explain.
    memset(state, 0, sizeof *state);
    snprintf(state->noMotor, sizeof state->noMotor, "no sensor: %ls is not beside the module", KORVANEL_RUNTIME_DLL);
    snprintf(state->noLed, sizeof state->noLed, "no sensor: %ls is not beside the module", KORVANEL_RUNTIME_DLL);
}

int32_t NUI_CALL KorvanelSetTilt(double degrees, double* reached, char* reason, uint32_t reasonSize) {
    if (bindRuntime()) return runtime.setTilt(degrees, reached, reason, reasonSize);
    // *reached is not written here, so a caller must test the status before reading it.
    snprintf(reason, reasonSize, "no sensor: %ls is not beside the module", KORVANEL_RUNTIME_DLL);
    return NUI_E_NO_DEVICE;
}

int32_t NUI_CALL KorvanelSetLed(int32_t led, char* reason, uint32_t reasonSize) {
    if (bindRuntime()) return runtime.setLed(led, reason, reasonSize);
    snprintf(reason, reasonSize, "no sensor: %ls is not beside the module", KORVANEL_RUNTIME_DLL);
    return NUI_E_NO_DEVICE;
}

}  // extern "C"
