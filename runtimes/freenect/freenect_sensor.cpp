// A real sensor behind the runtime interface, through libfreenect's C API.
// No thread of its own: a get runs libfreenect's event loop on the caller's
// thread until a frame of its stream has come or the wait is over.  Frames
// land in raw buffers of ours and are converted into a slot when handed out.
// The device and the library context are closed when the sensor is
// initialised again and when this library is unloaded (the host clearing the
// module) or the process ends, so that the sensor can be opened again.
//
// Frames carry the sensor's own 32-bit clock (60 MHz, round every 71.6 s):
// it is counted on in 64 bits across its wraps, and a frame's number is the
// frame periods since the stream's first frame, so frames the sensor made
// while nobody asked count as dropped.  The motor's subdevice (tilt, LED,
// accelerometer) is opened with the camera where the sensor has one; its
// state is read while a get waits for its frame, never in the way of one.

#include <libfreenect.h>
#include <math.h>
#include <string.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include "frame_slots.h"
#include "freenect_events.h"
#include "freenect_formats.h"
#include "io/recording_reader.h"
#include "live_sensor.h"
#include "nui_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRgbBytes = NUI_640X480_PIXELS * 3;  // libfreenect's RGB video: 3 bytes a pixel

// The sensor's clock and frame period in its ticks.
constexpr double kTicksPerSecond = 60e6;
constexpr int64_t kTicksPerFrame = 2000000;  // 30 frames a second
// How often the accelerometer is read while gets wait, and the least wait
// left for a reading (one control message, about a millisecond).
constexpr std::chrono::milliseconds kMotionReadEvery(100);
constexpr std::chrono::milliseconds kMotionReadTakes(5);
// How long korvanel_tilt waits for the motor, and how often it looks.
constexpr std::chrono::seconds kTiltSettle(4);
constexpr std::chrono::milliseconds kTiltPoll(50);
// libfreenect's raw tilt angle while the motor moves.
constexpr int8_t kTiltMoving = -128;

struct Stream {
    bool open;
    int32_t imageType;
    bool fresh;  // a frame came since the last one handed out
    uint32_t framesSeen;
    uint32_t ticks;        // the sensor's clock at the last frame
    bool counted;          // a frame was handed out since the stream started
    int64_t firstTicks;    // its first, on the clock counted on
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
bool motorOpen = false;  // the motor's subdevice opened with the camera
Clock::time_point motionRead;

// The sensor's clock counted on in 64 bits: one count for both streams,
// stepped by each frame's signed distance from the last (a frame of the
// other stream may be a little older).
bool clockStarted = false;
uint32_t clockLastRaw = 0;
int64_t clockCounted = 0;
int64_t clockOrigin = 0;  // the first frame handed out since initialising

int64_t countedTicks(uint32_t raw) {
    if (!clockStarted) {
        clockStarted = true;
        clockLastRaw = raw;
        clockCounted = raw;
        clockOrigin = raw;
        return clockCounted;
    }
    const int64_t step = static_cast<int32_t>(raw - clockLastRaw);
    if (step > 0) {
        clockCounted += step;
        clockLastRaw = raw;
        return clockCounted;
    }
    return clockCounted + step;
}

void ignoreLog(freenect_context*, freenect_loglevel, const char*) {}

void frameArrived(Stream& s, uint32_t ticks) {
    s.fresh = true;
    s.ticks = ticks;
    ++s.framesSeen;
}

// libfreenect writes into the buffers we gave it; an implementation that
// hands out its own buffer instead is copied from.
void onDepth(freenect_device*, void* data, uint32_t timestamp) {
    if (data != rawDepth) memcpy(rawDepth, data, sizeof rawDepth);
    frameArrived(depthStream, timestamp);
}

void onVideo(freenect_device*, void* data, uint32_t timestamp) {
    if (data != rawRgb) memcpy(rawRgb, data, sizeof rawRgb);
    frameArrived(colourStream, timestamp);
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
    motorOpen = false;
    clockStarted = false;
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
    s.counted = false;
    return NUI_OK;
}

// The accelerometer and tilt as libfreenect last read them: all zeros is
// no reading at all (no motor opened, or a recording without one), since
// an accelerometer at rest reads 1 g.
bool readMotion(SensorMotion& motion) {
    motion = unknownMotion();
    if (device == nullptr) return false;
    freenect_raw_tilt_state* state = freenect_get_tilt_state(device);
    if (state == nullptr || (state->accelerometer_x == 0 && state->accelerometer_y == 0 && state->accelerometer_z == 0)) {
        return false;
    }
    double sensor[3];
    freenect_get_mks_accel(state, &sensor[0], &sensor[1], &sensor[2]);
    accelerometerAxesTurned(sensor, motion.accelerometer);
    if (state->tilt_angle != kTiltMoving) motion.tilt = freenect_get_tilt_degs(state);
    return true;
}

// One reading of the motor's state, when one is due and the wait left
// has room for it.
void readMotionWhileWaiting(Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (!motorOpen || now - motionRead < kMotionReadEvery || deadline - now < kMotionReadTakes) return;
    motionRead = now;
    freenect_update_tilt_state(device);
}

uint32_t framesSeen() { return colourStream.framesSeen + depthStream.framesSeen; }

// Runs the event loop until the stream has a fresh frame or the deadline
// passes; false when none came or the device is gone.  Once it is gone, a
// get answers at once.
bool awaitFrame(Stream& s, Clock::time_point deadline) {
    if (!s.fresh && !health.gone) readMotionWhileWaiting(deadline);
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
    // The motor with the camera where the sensor has one; the camera alone
    // where that open fails.
    if (freenect_num_devices(context) < 1) {
        closeSensor();
        return NUI_E_NO_DEVICE;
    }
    freenect_select_subdevices(context, static_cast<freenect_device_flags>(FREENECT_DEVICE_CAMERA | FREENECT_DEVICE_MOTOR));
    motorOpen = freenect_open_device(context, &device, 0) >= 0;
    if (!motorOpen) {
        freenect_select_subdevices(context, FREENECT_DEVICE_CAMERA);
        if (freenect_open_device(context, &device, 0) < 0) {
            device = nullptr;
            closeSensor();
            return NUI_E_NO_DEVICE;
        }
    }
    if (motorOpen) freenect_update_tilt_state(device);
    motionRead = Clock::now();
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
    const int64_t ticks = countedTicks(s->ticks);
    if (!s->counted) {
        s->counted = true;
        s->firstTicks = ticks;
    }
    const int64_t periods = (ticks - s->firstTicks + kTicksPerFrame / 2) / kTicksPerFrame;
    const double ms = floor(static_cast<double>(ticks - clockOrigin) / (kTicksPerSecond / 1000));
    *frame = holdFrameSlot(*slot, s->imageType, static_cast<uint32_t>(periods), static_cast<int64_t>(ms));
    return NUI_OK;
}

NuiStatus liveReleaseFrame(NuiStreamHandle handle, const NuiImageFrame* frame) {
    return releaseStreamFrame(streamFor(handle), frame);
}

SensorMotion liveMotion() {
    SensorMotion motion;
    readMotion(motion);
    return motion;
}

bool liveHasMotor(char* reason, size_t reasonSize) {
    SensorMotion motion;
    if (device == nullptr) {
        copyReason(reason, reasonSize, "no sensor is open: korvanel(1) first");
    } else if (!motorOpen) {
        copyReason(reason, reasonSize, "libfreenect opened no motor on this sensor");
    } else if (!readMotion(motion)) {
        copyReason(reason, reasonSize, "the sensor's motor gives no reading");
    } else {
        return true;
    }
    return false;
}

bool liveHasLed(char* reason, size_t reasonSize) {
    if (device != nullptr && motorOpen) return true;
    copyReason(reason, reasonSize,
               device == nullptr ? "no sensor is open: korvanel(1) first" : "libfreenect opened no LED on this sensor");
    return false;
}

bool liveSetTilt(double degrees, double& reached, char* reason, size_t reasonSize) {
    if (freenect_set_tilt_degs(device, degrees) < 0) {
        copyReason(reason, reasonSize, "libfreenect could not move the motor");
        return false;
    }
    const Clock::time_point until = Clock::now() + kTiltSettle;
    SensorMotion motion;
    do {
        std::this_thread::sleep_for(kTiltPoll);
        freenect_update_tilt_state(device);
        readMotion(motion);
    } while (Clock::now() < until &&
             (isnan(motion.tilt) || freenect_get_tilt_status(freenect_get_tilt_state(device)) == TILT_STATUS_MOVING));
    motionRead = Clock::now();
    reached = motion.tilt;
    return true;
}

bool liveSetLed(int32_t led, char* reason, size_t reasonSize) {
    if (freenect_set_led(device, static_cast<freenect_led_options>(led)) >= 0) return true;
    copyReason(reason, reasonSize, "libfreenect could not set the LED");
    return false;
}

const char* liveSensorName() { return "a sensor through libfreenect"; }
bool liveSensorReadsRowByRow() { return true; }

bool liveSensorInstalled() { return true; }
