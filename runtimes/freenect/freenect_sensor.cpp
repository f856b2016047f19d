// A real sensor behind the runtime interface, through libfreenect's C API.
// No thread of its own: a get runs libfreenect's event loop on the caller's
// thread until a frame of its stream has come or the wait is over.  Frames
// land in raw buffers of ours and are converted into a slot when handed out.
// The device and the library context are closed when the sensor is
// initialised again and when this library is unloaded (the host clearing the
// module) or the process ends, so that the sensor can be opened again.

#include <libfreenect.h>
#include <string.h>
#include <sys/time.h>

#include <chrono>

#include "frame_slots.h"
#include "freenect_events.h"
#include "freenect_formats.h"
#include "live_sensor.h"
#include "nui_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRgbBytes = NUI_640X480_PIXELS * 3;  // libfreenect's RGB video: 3 bytes a pixel

struct Stream {
    bool open;
    int32_t imageType;
    bool fresh;  // a frame came since the last one handed out
    uint32_t framesSeen;
    Clock::time_point start;
    Clock::time_point arrived;  // of the last frame
    FrameSlots slots;
};

freenect_context* context = nullptr;
freenect_device* device = nullptr;
EventLoopHealth health = freshEventLoopHealth();  // gone: unplugged or broken
uint32_t initialisedFlags = 0;
Stream colourStream;
Stream depthStream;
alignas(16) uint16_t rawDepth[NUI_640X480_PIXELS];
alignas(16) uint8_t rawRgb[kRgbBytes];
uint16_t depthTable[kRawDepthValues];
bool depthTableBuilt = false;

void ignoreLog(freenect_context*, freenect_loglevel, const char*) {}

void frameArrived(Stream& s) {
    s.fresh = true;
    s.arrived = Clock::now();
    ++s.framesSeen;
}

// libfreenect writes into the buffers we gave it; an implementation that
// hands out its own buffer instead is copied from.
void onDepth(freenect_device*, void* data, uint32_t) {
    if (data != rawDepth) memcpy(rawDepth, data, sizeof rawDepth);
    frameArrived(depthStream);
}

void onVideo(freenect_device*, void* data, uint32_t) {
    if (data != rawRgb) memcpy(rawRgb, data, sizeof rawRgb);
    frameArrived(colourStream);
}

void closeSensor() {
    if (device != nullptr) {
        if (colourStream.open) freenect_stop_video(device);
        if (depthStream.open) freenect_stop_depth(device);
        freenect_close_device(device);
        device = nullptr;
    }
    if (context != nullptr) {
        freenect_shutdown(context);
        context = nullptr;
    }
    colourStream.open = false;
    depthStream.open = false;
    health = freshEventLoopHealth();
    initialisedFlags = 0;
}

// Runs when the host unloads the runtime with the module, or at exit.
__attribute__((destructor)) void closeSensorOnUnload() { closeSensor(); }

Stream* streamFor(NuiStreamHandle handle) { return streamForHandle(handle, colourStream, depthStream); }

NuiStatus startStream(Stream& s, int32_t imageType) {
    int failed;
    if (imageType == NUI_IMAGE_TYPE_COLOUR) {
        freenect_set_video_callback(device, onVideo);
        failed =
            freenect_set_video_mode(device, freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB)) ||
            freenect_set_video_buffer(device, rawRgb) || freenect_start_video(device);
    } else {
        freenect_set_depth_callback(device, onDepth);
        failed = freenect_set_depth_mode(device,
                                         freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_11BIT)) ||
                 freenect_set_depth_buffer(device, rawDepth) || freenect_start_depth(device);
    }
    if (failed) return NUI_E_FAIL;
    s.open = true;
    s.imageType = imageType;
    s.fresh = false;
    s.framesSeen = 0;
    s.start = Clock::now();
    return NUI_OK;
}

uint32_t framesSeen() { return colourStream.framesSeen + depthStream.framesSeen; }

// Runs the event loop until the stream has a fresh frame or the deadline
// passes; false when none came or the device is gone.  Once it is gone, a
// get answers at once.
bool awaitFrame(Stream& s, Clock::time_point deadline) {
    while (!s.fresh && !health.gone) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        timeval timeout{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        const uint32_t before = framesSeen();
        const int result = freenect_process_events_timeout(context, &timeout);
        noteEventRound(health, result, framesSeen() != before);
    }
    return s.fresh;
}

}  // namespace

NuiStatus liveInitialize(uint32_t flags) {
    if (!isSupportedInitialise(flags)) return NUI_E_INVALID_ARG;
    closeSensor();  // a repeated initialisation starts afresh, never opens twice
    if (!depthTableBuilt) {
        buildDepthTable(depthTable);
        depthTableBuilt = true;
    }
    if (freenect_init(&context, nullptr) < 0) {
        context = nullptr;
        return NUI_E_NO_DEVICE;
    }
    freenect_set_log_level(context, FREENECT_LOG_FATAL);
    freenect_set_log_callback(context, ignoreLog);
    freenect_select_subdevices(context, FREENECT_DEVICE_CAMERA);
    if (freenect_num_devices(context) < 1 || freenect_open_device(context, &device, 0) < 0) {
        device = nullptr;
        closeSensor();
        return NUI_E_NO_DEVICE;
    }
    initialisedFlags = flags;
    return NUI_OK;
}

NuiStatus liveStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags, uint32_t frameLimit,
                         void* nextFrameEvent, NuiStreamHandle* stream) {
    if (!isSupportedStreamRequest(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, stream)) {
        return NUI_E_INVALID_ARG;
    }
    if (device == nullptr || health.gone || (initialisedFlags & initialiseUseFor(imageType)) == 0) {
        return NUI_E_FAIL;
    }
    Stream* s = imageType == NUI_IMAGE_TYPE_COLOUR ? &colourStream : &depthStream;
    if (s->open) return NUI_E_FAIL;  // once per initialisation
    resetFrameSlots(s->slots, frameLimit);
    const NuiStatus status = startStream(*s, imageType);
    if (status >= 0) *stream = s;
    return status;
}

NuiStatus liveGetNextFrame(NuiStreamHandle handle, uint32_t waitMs, const NuiImageFrame** frame) {
    Stream* s = streamFor(handle);
    if (s == nullptr || frame == nullptr) return NUI_E_INVALID_ARG;
    FrameSlot* slot = freeFrameSlot(s->slots);
    if (slot == nullptr) return NUI_E_FRAME_LIMIT;
    if (!awaitFrame(*s, Clock::now() + std::chrono::milliseconds(waitMs))) {
        return health.gone ? NUI_E_NO_DEVICE : NUI_E_FRAME_TIMEOUT;
    }
    if (s->imageType == NUI_IMAGE_TYPE_DEPTH) {
        convertRawDepth(depthTable, rawDepth, reinterpret_cast<uint16_t*>(slot->pixels));
    } else {
        convertRgbToBgrx(rawRgb, slot->pixels);
    }
    s->fresh = false;
    const auto sinceOpen = std::chrono::duration_cast<std::chrono::milliseconds>(s->arrived - s->start);
    *frame = holdFrameSlot(*slot, s->imageType, s->framesSeen - 1, sinceOpen.count());
    return NUI_OK;
}

NuiStatus liveReleaseFrame(NuiStreamHandle handle, const NuiImageFrame* frame) {
    return releaseStreamFrame(streamFor(handle), frame);
}

const char* liveSensorName() { return "a sensor through libfreenect"; }

bool liveSensorInstalled() { return true; }
