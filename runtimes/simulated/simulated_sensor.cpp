// A simulated sensor behind the runtime interface: two 30 Hz streams of a
// rendered room.  Frames fall due on one fixed clock from the moment the
// sensor is initialised, so that frame n of either stream shows the same
// moment and a capture of both gets a matching pair; a get waits on the
// caller's thread for the next due frame, no longer than it is told.  No
// thread, no file, no configuration.

#include <math.h>

#include <chrono>
#include <thread>

#include "frame_slots.h"
#include "live_sensor.h"
#include "nui_api.h"
#include "room_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds kFramePeriod(33333);  // 30 frames a second

struct Stream {
    bool open;
    int32_t imageType;
    Clock::time_point start;
    int64_t lastServed;  // -1 before the first frame
    FrameSlots slots;
};

uint32_t initialisedFlags = 0;
Clock::time_point epoch;  // when the sensor was initialised: both streams' clock

// The last frame either stream handed out, and when.  A get that follows the
// other stream's within kPairWindow takes the same frame time even if the
// next one has just fallen due, so that a capture of both streams (one get
// after the other, with the conversion between) gives a matching pair.
constexpr std::chrono::milliseconds kPairWindow(10);
int64_t lastFrame = -1;
Clock::time_point lastFrameAt;
// One stream of each type; reopening restarts it.  Handles are the Stream's
// address, so a foreign or stale pointer is told apart by comparison alone.
Stream colourStream;
Stream depthStream;

Stream* streamFor(NuiStreamHandle handle) { return streamForHandle(handle, colourStream, depthStream); }

// Frame n is due one period after the previous one, the first one period
// after the stream opened.
Clock::time_point dueTime(const Stream& s, int64_t n) { return s.start + kFramePeriod * (n + 1); }

int64_t latestDue(const Stream& s, Clock::time_point now) { return (now - s.start) / kFramePeriod - 1; }

const NuiImageFrame* deliver(Stream& s, FrameSlot& slot, int64_t n) {
    if (s.imageType == NUI_IMAGE_TYPE_DEPTH) {
        renderRoomDepth(static_cast<uint32_t>(n), reinterpret_cast<uint16_t*>(slot.pixels));
    } else {
        renderRoomColour(static_cast<uint32_t>(n), slot.pixels);
    }
    s.lastServed = n;
    lastFrame = n;
    lastFrameAt = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(dueTime(s, n) - s.start);
    return holdFrameSlot(slot, s.imageType, static_cast<uint32_t>(n), elapsed.count());
}

}  // namespace

NuiStatus liveInitialize(uint32_t flags) {
    if (!isSupportedInitialise(flags)) return NUI_E_INVALID_ARG;
    initialisedFlags = flags;
    epoch = Clock::now();
    lastFrame = -1;
    return NUI_OK;
}

NuiStatus liveStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags, uint32_t frameLimit,
                         void* nextFrameEvent, NuiStreamHandle* stream) {
    NuiStatus status;
    Stream* s = openStream(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, stream, initialisedFlags,
                           colourStream, depthStream, status);
    if (s == nullptr) return status;
    s->start = epoch;
    s->lastServed = latestDue(*s, Clock::now());  // a stream starts with the next frame
    return NUI_OK;
}

NuiStatus liveGetNextFrame(NuiStreamHandle handle, uint32_t waitMs, const NuiImageFrame** frame) {
    Stream* s = streamFor(handle);
    if (s == nullptr || frame == nullptr) return NUI_E_INVALID_ARG;
    FrameSlot* slot = freeFrameSlot(s->slots);
    if (slot == nullptr) return NUI_E_FRAME_LIMIT;

    const Clock::time_point now = Clock::now();
    int64_t latest = latestDue(*s, now);
    if (lastFrame > s->lastServed && lastFrame < latest && now - lastFrameAt < kPairWindow) latest = lastFrame;
    if (latest > s->lastServed) {  // a frame is waiting: the newest one, as a camera drops stale ones
        *frame = deliver(*s, *slot, latest);
        return NUI_OK;
    }
    const int64_t next = s->lastServed + 1;
    const Clock::time_point due = dueTime(*s, next);
    const Clock::time_point deadline = now + std::chrono::milliseconds(waitMs);
    if (due > deadline) {
        std::this_thread::sleep_until(deadline);
        return NUI_E_FRAME_TIMEOUT;
    }
    std::this_thread::sleep_until(due);
    *frame = deliver(*s, *slot, next);
    return NUI_OK;
}

NuiStatus liveReleaseFrame(NuiStreamHandle handle, const NuiImageFrame* frame) {
    return releaseStreamFrame(streamFor(handle), frame);
}

// The accelerometer reads 1 g pointing up: in the depth camera's axes,
// turned with the rig about x.
SensorMotion liveMotion() {
    constexpr double kStandardGravity = 9.80665;
    const double up = roomTiltDegrees() * M_PI / 180.0;
    return SensorMotion{{0.0, -kStandardGravity * cos(up), kStandardGravity * sin(up)}, roomTiltDegrees()};
}

bool liveHasMotor(char*, size_t) { return true; }

bool liveHasLed(char* reason, size_t reasonSize) {
    copyReason(reason, reasonSize, "the simulated sensor has no LED");
    return false;
}

// The simulated motor is there at once.
bool liveSetTilt(double degrees, double& reached, char*, size_t) {
    setRoomTilt(degrees);
    reached = roomTiltDegrees();
    return true;
}

bool liveSetLed(int32_t, char* reason, size_t reasonSize) { return liveHasLed(reason, reasonSize); }

const char* liveSensorName() { return "the simulated sensor"; }
// Its frames are rendered whole, each at one instant.
bool liveSensorReadsRowByRow() { return false; }

bool liveSensorInstalled() { return true; }
