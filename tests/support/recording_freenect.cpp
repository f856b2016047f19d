/*
 * Plays a libfreenect with a single device out of file-scope state, so the freenectStandin calls
 * and the library calls meet in the same variables. A caller opens the device, sets callbacks and
 * perhaps buffers, starts the streams, then runs freenect_process_events_timeout, which calls back
 * before it returns. Callbacks, buffers and starts have to come after the open, since opening
 * wipes the device record.
 */
#include "recording_freenect.h"

#include <libfreenect.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Device {
    freenect_depth_cb depthCallback;
    freenect_video_cb videoCallback;
    void* depthBuffer;
    void* videoBuffer;
    bool depthStarted, videoStarted;
};

int devicesPresent = 1;
// Init and open raise these counts, shutdown and close lower them; freenectStandinReset leaves
// both, so something left open in one test still shows in the next.
int openContexts = 0;
int openDevices = 0;
int rounds = 0;
std::deque<int> script;
uint32_t clockTicks = 0;
constexpr uint32_t kTicksPerFrame = 2000000;
freenect_raw_tilt_state tiltState;
int ledSet = -1;
Device theDevice;
uint16_t ownDepth[kWidth * kHeight];
uint8_t ownVideo[kWidth * kHeight * 3];
// An opaque non-null handle: the address is borrowed from a counter, and the functions here never
// read a context through it.
freenect_context* const kContext = reinterpret_cast<freenect_context*>(&openContexts);

void log(const char* word) {
    const char* path = getenv("KORVANEL_FREENECT_LOG");
    if (path == nullptr) return;
    // Opened and closed again for each word, so the word has left the stdio buffer before the
    // library call returns.
    if (FILE* f = fopen(path, "a")) {
        fprintf(f, "%s\n", word);
        fclose(f);
    }
}

freenect_frame_mode mode(freenect_resolution resolution, int32_t format, int bytes) {
    freenect_frame_mode m{};
    m.resolution = resolution;
    // In libfreenect's struct dummy shares a union with the video and depth formats, so one
    // assignment serves both kinds of mode.
    m.dummy = format;
    m.bytes = bytes;
    m.width = kWidth;
    m.height = kHeight;
    m.framerate = 30;
    // Another resolution still gets the 640 x 480 sizes but is marked invalid, and the set-mode
    // calls then return -1.
    m.is_valid = resolution == FREENECT_RESOLUTION_MEDIUM;
    return m;
}

}  // namespace

extern "C" {

void freenectStandinReset(void) {
    script.clear();
    devicesPresent = 1;
    rounds = 0;
    clockTicks = 0;
    tiltState = freenect_raw_tilt_state{};
    ledSet = -1;
}
void freenectStandinSetClock(unsigned int ticks) { clockTicks = ticks; }
void freenectStandinSetMotion(int x, int y, int z, int halfDegrees) {
    tiltState.accelerometer_x = static_cast<int16_t>(x);
    tiltState.accelerometer_y = static_cast<int16_t>(y);
    tiltState.accelerometer_z = static_cast<int16_t>(z);
    tiltState.tilt_angle = static_cast<int8_t>(halfDegrees);
    tiltState.tilt_status = TILT_STATUS_STOPPED;
}
int freenectStandinLed(void) { return ledSet; }
void freenectStandinScript(int round) { script.push_back(round); }
void freenectStandinSetDevices(int count) { devicesPresent = count; }
int freenectStandinOpenContexts(void) { return openContexts; }
int freenectStandinOpenDevices(void) { return openDevices; }
int freenectStandinRounds(void) { return rounds; }

int freenect_init(freenect_context** ctx, freenect_usb_context*) {
    ++openContexts;
    log("init");
    *ctx = kContext;
    return 0;
}

int freenect_shutdown(freenect_context*) {
    --openContexts;
    log("shutdown");
    return 0;
}

void freenect_set_log_level(freenect_context*, freenect_loglevel) {}
void freenect_set_log_callback(freenect_context*, freenect_log_cb) {}
void freenect_select_subdevices(freenect_context*, freenect_device_flags) {}
int freenect_num_devices(freenect_context*) { return devicesPresent; }

int freenect_open_device(freenect_context*, freenect_device** dev, int index) {
    // With one device present, index 0 opens and index 1 fails; a failure is neither counted nor
    // logged, and leaves *dev as it was.
    if (index >= devicesPresent) return -1;
    ++openDevices;
    log("open");
    // Every handle points at this one record, so a second open also clears the callbacks, buffers
    // and started flags set through the first.
    theDevice = Device{};
    *dev = reinterpret_cast<freenect_device*>(&theDevice);
    return 0;
}

int freenect_close_device(freenect_device*) {
    --openDevices;
    log("close");
    return 0;
}

freenect_frame_mode freenect_find_video_mode(freenect_resolution res, freenect_video_format fmt) {
    return mode(res, fmt, kWidth * kHeight * 3);
}
freenect_frame_mode freenect_find_depth_mode(freenect_resolution res, freenect_depth_format fmt) {
    return mode(res, fmt, kWidth * kHeight * 2);
}
int freenect_set_video_mode(freenect_device*, freenect_frame_mode m) { return m.is_valid ? 0 : -1; }
int freenect_set_depth_mode(freenect_device*, freenect_frame_mode m) { return m.is_valid ? 0 : -1; }
void freenect_set_video_callback(freenect_device*, freenect_video_cb cb) { theDevice.videoCallback = cb; }
void freenect_set_depth_callback(freenect_device*, freenect_depth_cb cb) { theDevice.depthCallback = cb; }
int freenect_set_video_buffer(freenect_device*, void* buf) { theDevice.videoBuffer = buf; return 0; }
// The buffer stays the caller's and must outlive the rounds that fill it; null goes back to
// ownDepth.
int freenect_set_depth_buffer(freenect_device*, void* buf) { theDevice.depthBuffer = buf; return 0; }
int freenect_start_video(freenect_device*) { theDevice.videoStarted = true; return 0; }
int freenect_start_depth(freenect_device*) { theDevice.depthStarted = true; return 0; }
int freenect_stop_video(freenect_device*) { theDevice.videoStarted = false; return 0; }
int freenect_stop_depth(freenect_device*) { theDevice.depthStarted = false; return 0; }

int freenect_update_tilt_state(freenect_device*) { return 0; }
freenect_raw_tilt_state* freenect_get_tilt_state(freenect_device*) { return &tiltState; }
double freenect_get_tilt_degs(freenect_raw_tilt_state* state) { return state->tilt_angle / 2.0; }
freenect_tilt_status_code freenect_get_tilt_status(freenect_raw_tilt_state* state) { return state->tilt_status; }
void freenect_get_mks_accel(freenect_raw_tilt_state* state, double* x, double* y, double* z) {
    // A reading equal to FREENECT_COUNTS_PER_G comes out as 9.80665, one g in metres per second
    // squared.
    const double perCount = 9.80665 / FREENECT_COUNTS_PER_G;
    *x = state->accelerometer_x * perCount;
    *y = state->accelerometer_y * perCount;
    *z = state->accelerometer_z * perCount;
}
// As libfreenect: the angle clamped to its +-31 degrees, in half degrees.
int freenect_set_tilt_degs(freenect_device*, double angle) {
    // An angle of 40 clamps to 31 and stores 62; 10.3 doubles to 20.6 and the cast cuts it to 20,
    // read back as 10.0 degrees.
    tiltState.tilt_angle = static_cast<int8_t>(2 * (angle < -31 ? -31 : angle > 31 ? 31 : angle));
    return 0;
}
int freenect_set_led(freenect_device*, freenect_led_options option) {
    ledSet = option;
    return 0;
}

// A round delivers raw depth 600 (about 0.6 m) and mid-grey video.
int freenect_process_events_timeout(freenect_context*, struct timeval*) {
    ++rounds;
    const int round = script.empty() ? kFreenectRoundFrame : script.front();
    if (!script.empty()) script.pop_front();
    // Returns before the clock moves, so a failed round leaves no gap in the timestamps. A
    // scripted 0 also ends here: it reports success with no frame.
    if (round != kFreenectRoundFrame) return round;
    freenect_device* dev = reinterpret_cast<freenect_device*>(&theDevice);
    // Both streams of a round carry this same stamp. The sum wraps in 32 bits: 4,294,000,000 is
    // followed by 1,032,704.
    const uint32_t ticks = clockTicks;
    clockTicks += kTicksPerFrame;
    if (theDevice.depthStarted && theDevice.depthCallback != nullptr) {
        uint16_t* depth = theDevice.depthBuffer != nullptr ? static_cast<uint16_t*>(theDevice.depthBuffer) : ownDepth;
        for (int k = 0; k < kWidth * kHeight; ++k) depth[k] = 600;
        theDevice.depthCallback(dev, depth, ticks);
    }
    if (theDevice.videoStarted && theDevice.videoCallback != nullptr) {
        uint8_t* video = theDevice.videoBuffer != nullptr ? static_cast<uint8_t*>(theDevice.videoBuffer) : ownVideo;
        // The size comes from the array ownVideo, 921,600 bytes, because video is a pointer; a
        // caller's buffer must hold as much.
        memset(video, 128, sizeof ownVideo);
        theDevice.videoCallback(dev, video, ticks);
    }
    return 0;
}

}
