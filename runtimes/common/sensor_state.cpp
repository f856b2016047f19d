/*
 * Keeps file-level notes of the latest get on each of two streams and copies them out as one
 * snapshot. Initialising clears everything, opening a stream ties its handle to an entry, and a
 * get updates only the entry whose handle matches. Nothing here locks, so the calls must not
 * overlap.
 */
#include "sensor_state.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

namespace {

struct StreamNotes {
    NuiStreamHandle handle;  // null: not opened since NuiInitialize
    bool haveLast;           // a frame was taken since
    uint32_t lastNumber;
    KorvanelStreamState state;
};

StreamNotes streams[2];
bool captured = false;
double hostTime = NAN;
SensorMotion motion = unknownMotion();

KorvanelStreamState untaken(double dropped) { return KorvanelStreamState{0, 0, NAN, NAN, dropped}; }

int streamIndex(int32_t imageType) { return imageType == NUI_IMAGE_TYPE_DEPTH ? KORVANEL_STREAM_DEPTH : KORVANEL_STREAM_COLOUR; }

constexpr uint32_t kHalfRange = 0x80000000u;

}  // namespace

SensorMotion unknownMotion() { return SensorMotion{{NAN, NAN, NAN}, NAN}; }

void noteInitialise() {
    for (StreamNotes& s : streams) s = StreamNotes{nullptr, false, 0, untaken(0)};
    captured = false;
    hostTime = NAN;
    motion = unknownMotion();
}

void noteStreamOpened(int32_t imageType, NuiStreamHandle handle) {
    // streamIndex maps every type but depth to colour, so another type let through would wipe the
    // colour entry.
    if (imageType != NUI_IMAGE_TYPE_DEPTH && imageType != NUI_IMAGE_TYPE_COLOUR) return;
    streams[streamIndex(imageType)] = StreamNotes{handle, false, 0, untaken(0)};
}

void noteGet(NuiStreamHandle handle, NuiStatus status, const NuiImageFrame* frame, const SensorMotion& seen) {
    StreamNotes* s = nullptr;
    for (StreamNotes& candidate : streams) {
        // Unopened entries hold null, which a null handle would otherwise match.
        if (candidate.handle != nullptr && candidate.handle == handle) s = &candidate;
    }
    if (s == nullptr) return;
    captured = true;
    hostTime = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    motion = seen;
    if (status < 0 || frame == nullptr) {
        // lastNumber stays, so the next frame's gap still counts from the last frame taken.
        s->state = untaken(s->state.dropped);
        return;
    }
    const uint32_t number = frame->frameNumber;
    const uint32_t step = number - s->lastNumber;  // modulo 2^32: a wrap is a step like any other
    double dropped = s->state.dropped;
    // From 4294967295 to 2 the step is 3, so 2 are dropped; from 100 to 1 it is 4294967197, past
    // half the range, so none. At step 0, step - 1 would wrap to 4294967295.
    if (s->haveLast && step != 0 && step < kHalfRange) dropped += static_cast<double>(step - 1);
    const bool fresh = !s->haveLast || step != 0;
    s->haveLast = true;
    s->lastNumber = number;
    s->state = KorvanelStreamState{1, fresh ? 1.0 : 0.0, static_cast<double>(frame->timestamp) / 1000.0,
                                   static_cast<double>(number), dropped};
}

void fillSensorState(KorvanelSensorState& state) {
    state.captured = captured ? 1 : 0;
    state.hostTime = hostTime;
    memcpy(state.accelerometer, motion.accelerometer, sizeof state.accelerometer);
    state.tilt = motion.tilt;
    for (int k = 0; k < 2; ++k) state.stream[k] = streams[k].state;
}

void copyReason(char* to, size_t size, const char* from) {
    // snprintf cuts a long reason to size - 1 characters and still terminates it.
    if (to != nullptr && size > 0) snprintf(to, size, "%s", from);
}
