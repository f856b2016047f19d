// Playback of a recording behind the runtime interface, and the runtime's
// exported calls, which hand each call to the playback or to the live
// sensor.  What NuiInitialize starts is what was chosen last (the live
// sensor until a recording is); the streams it opens then play that until
// the next NuiInitialize.  Frames fall due on the recording's own clock
// from NuiInitialize; a get waits for its pair on the caller's thread, no
// longer than it is told.  No thread of its own; nothing is ever written.

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "frame_slots.h"
#include "live_sensor.h"
#include "nui_api.h"
#include "io/recording_reader.h"
#include "replay_api.h"
#include "sensor_state.h"
#include "sensor_state_api.h"

static_assert(kFramePixels == NUI_640X480_PIXELS && kDecodedColourBytes == NUI_COLOUR_BYTES_PER_PIXEL &&
                  kDepthMaxMillimetres == NUI_DEPTH_MAX_MILLIMETRES,
              "a decoded pair is a frame of the runtime interface");
static_assert(kCameraModelValues == 20, "the state's model holds the camera model's values");

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Choice {
    std::shared_ptr<const Recording> recording;  // null: the live sensor
    int32_t pace;
    bool loop;
    size_t start;  // the pair the playback starts at, 0-based
};

struct Stream {
    bool open;
    int32_t imageType;
    int64_t asks;     // gets since the stream opened
    bool lastServed;  // whether its last get handed out a frame
    FrameSlots slots;
};

Choice chosen;           // what the next NuiInitialize starts
Choice playing;          // what the streams play now
bool replaying = false;  // the last NuiInitialize started a playback
uint32_t initialisedFlags = 0;
Clock::time_point began;
Stream colourStream;
Stream depthStream;

// The playback's position: pairs are numbered n = 0, 1, ... in the order
// served (pair start + n of the recording, round again when looping).
int64_t nextPair = 0;    // the number of the next pair to take
int64_t takenPair = -1;  // the last pair taken, whose pixels are below
double served = 0;
double lastTimestamp = 0;
bool ended = false;
char problem[KORVANEL_REPLAY_TEXT] = "";
char problemFile[KORVANEL_REPLAY_TEXT] = "";
PairScratch scratch;
uint16_t pairDepth[kFramePixels];
uint8_t pairColour[kFramePixels * kDecodedColourBytes];

Stream* streamFor(NuiStreamHandle handle) { return streamForHandle(handle, colourStream, depthStream); }
bool isPlaybackStream(NuiStreamHandle handle) { return handle == &colourStream || handle == &depthStream; }

size_t pairCount() { return playing.recording->pairs.size(); }

// Whether pair n exists: past the last pair only when looping.
bool pairExists(int64_t n) { return playing.loop || playing.start + n < pairCount(); }

size_t recordingIndex(int64_t n) { return (playing.start + n) % pairCount(); }

// How long a round of a loop takes: the recording's span and one mean gap
// (a frame period for a recording of one pair).
double loopSeconds() {
    const std::vector<RecordedPair>& pairs = playing.recording->pairs;
    const double span = pairs.back().stamp - pairs.front().stamp;
    return span + (pairs.size() > 1 ? span / (pairs.size() - 1) : 1.0 / 30);
}

// When pair n falls due, in seconds from NuiInitialize: its time in the
// recording after the starting pair's, each round of a loop one
// loopSeconds() after the one before.  Kept in seconds, never in the
// clock's own ticks, which a span past 292 years would overflow.
double dueSeconds(int64_t n) {
    const std::vector<RecordedPair>& pairs = playing.recording->pairs;
    const int64_t round = static_cast<int64_t>((playing.start + n) / pairCount());
    return pairs[recordingIndex(n)].stamp - pairs[playing.start].stamp + static_cast<double>(round) * loopSeconds();
}

// Pair numbers and a frame's milliseconds, worked out as doubles, are held
// at most this (2^62), far inside their 64 bits, however many rounds of a
// short loop go by.
constexpr double kLargestCount = 4611686018427387904.0;

// The last pair due `elapsed` seconds after NuiInitialize, or nextPair if
// that is later: the round by division and the pair in it by search, not
// by stepping through the pairs passed since the last (a loop of pairs a
// nanosecond apart passes a billion of them a second).
int64_t latestDue(double elapsed) {
    const std::vector<RecordedPair>& pairs = playing.recording->pairs;
    const double first = pairs.front().stamp;
    double round = 0, within = elapsed + (pairs[playing.start].stamp - first);
    if (playing.loop) {
        round = floor(within / loopSeconds());
        within -= round * loopSeconds();
    }
    // One before the round's first where rounding puts `within` below 0:
    // the last pair of the round before, which is due as well.
    const auto after = std::upper_bound(pairs.begin(), pairs.end(), within,
                                        [first](double t, const RecordedPair& p) { return t < p.stamp - first; });
    const double n = round * static_cast<double>(pairCount()) + static_cast<double>(after - pairs.begin()) - 1 -
                     static_cast<double>(playing.start);
    return n > static_cast<double>(nextPair) ? static_cast<int64_t>(std::min(n, kLargestCount)) : nextPair;
}

// Takes pair n: its pixels decoded into the pair buffers.  A pair that
// cannot be decoded gives no frame and is reported in the state until a
// pair is served again.
bool takePair(int64_t n) {
    nextPair = n + 1;
    takenPair = n;
    const size_t k = recordingIndex(n);
    char reason[KORVANEL_REPLAY_TEXT];
    const bool whole = decodePair(*playing.recording, k, pairDepth, pairColour, scratch, reason, sizeof reason);
    if (!playing.loop && k + 1 == pairCount()) ended = true;
    if (!whole) {
        snprintf(problem, sizeof problem, "%s", reason);
        const RecordedPair& pair = playing.recording->pairs[k];
        const bool colour = strncmp(reason, pair.colour.c_str(), pair.colour.size()) == 0;
        snprintf(problemFile, sizeof problemFile, "%s", (colour ? pair.colour : pair.depth).c_str());
        return false;
    }
    served += 1;
    lastTimestamp = playing.recording->pairs[k].stamp;
    problem[0] = problemFile[0] = '\0';
    return true;
}

// The stream that asks first in a capture chooses the pair by the pace;
// the other, asking once more than it had, gets the same outcome: the same
// pair, or no frame.
bool leadOrFollow(Stream& s, uint32_t waitMs) {
    const Stream& other = &s == &colourStream ? depthStream : colourStream;
    ++s.asks;
    if (other.open && other.asks == s.asks) return other.lastServed;

    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline = now + std::chrono::milliseconds(waitMs);
    if (!pairExists(nextPair)) {
        // The end, as when a sensor is unplugged: no more frames.
        if (playing.pace != KORVANEL_PACE_FAST) std::this_thread::sleep_until(deadline);
        return false;
    }
    if (playing.pace == KORVANEL_PACE_FAST) return takePair(nextPair);
    const double elapsed = Seconds(now - began).count();
    const int64_t n = playing.pace == KORVANEL_PACE_LIVE ? latestDue(elapsed) : nextPair;
    const double due = dueSeconds(n);
    if (due > elapsed + waitMs / 1000.0) {
        std::this_thread::sleep_until(deadline);
        return false;
    }
    // Within the wait, so within the clock's range.
    std::this_thread::sleep_until(std::min(deadline, began + std::chrono::duration_cast<Clock::duration>(Seconds(due))));
    return takePair(n);
}

NuiStatus replayInitialize(uint32_t flags) {
    if (!isSupportedInitialise(flags)) return NUI_E_INVALID_ARG;
    initialisedFlags = flags;
    playing = chosen;
    began = Clock::now();
    nextPair = 0;
    takenPair = -1;
    served = 0;
    lastTimestamp = 0;
    ended = false;
    problem[0] = problemFile[0] = '\0';
    return NUI_OK;
}

NuiStatus replayStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags, uint32_t frameLimit,
                           void* nextFrameEvent, NuiStreamHandle* stream) {
    NuiStatus status;
    Stream* s = openStream(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, stream, initialisedFlags,
                           colourStream, depthStream, status);
    if (s == nullptr) return status;
    s->asks = 0;
    s->lastServed = false;
    return NUI_OK;
}

NuiStatus replayGetNextFrame(NuiStreamHandle handle, uint32_t waitMs, const NuiImageFrame** frame) {
    Stream* s = streamFor(handle);
    if (s == nullptr || frame == nullptr) return NUI_E_INVALID_ARG;
    FrameSlot* slot = freeFrameSlot(s->slots);
    if (slot == nullptr) return NUI_E_FRAME_LIMIT;
    s->lastServed = leadOrFollow(*s, waitMs);
    if (!s->lastServed) return NUI_E_FRAME_TIMEOUT;
    if (s->imageType == NUI_IMAGE_TYPE_DEPTH) {
        memcpy(slot->pixels, pairDepth, sizeof pairDepth);
    } else {
        memcpy(slot->pixels, pairColour, sizeof pairColour);
    }
    // A recording's own frame info as korvanel_record kept it; else the
    // frame's time is its pair's due time (whatever the pace), in
    // milliseconds as the record holds them, and its number the pair's.
    const RecordedPair& pair = playing.recording->pairs[recordingIndex(takenPair)];
    const int k = s->imageType == NUI_IMAGE_TYPE_DEPTH ? KORVANEL_STREAM_DEPTH : KORVANEL_STREAM_COLOUR;
    if (pair.hasFrameInfo) {
        const double ms = std::max(-kLargestCount, std::min(floor(pair.sensorSeconds[k] * 1000 + 0.5), kLargestCount));
        *frame = holdFrameSlot(*slot, s->imageType, pair.frameNumbers[k], static_cast<int64_t>(ms));
        return NUI_OK;
    }
    const double since = std::min(floor(dueSeconds(takenPair) * 1000), kLargestCount);
    *frame = holdFrameSlot(*slot, s->imageType, static_cast<uint32_t>(takenPair), static_cast<int64_t>(since));
    return NUI_OK;
}

// The motion a recording gives: the last pair's accelerometer and tilt.
SensorMotion playbackMotion() {
    SensorMotion motion = unknownMotion();
    if (takenPair < 0) return motion;
    const RecordedPair& pair = playing.recording->pairs[recordingIndex(takenPair)];
    memcpy(motion.accelerometer, pair.accelerometer, sizeof motion.accelerometer);
    motion.tilt = pair.tilt;
    return motion;
}

void copyText(char* to, size_t size, const char* from) { snprintf(to, size, "%s", from); }

}  // namespace

extern "C" {

NUI_API NuiStatus NUI_CALL NuiInitialize(uint32_t flags) {
    // A caller whose stream open fails keeps the handle it had: one of a
    // playback must not play on once the live sensor is chosen.
    colourStream.open = depthStream.open = false;
    replaying = chosen.recording != nullptr;
    noteInitialise();
    return replaying ? replayInitialize(flags) : liveInitialize(flags);
}

NUI_API NuiStatus NUI_CALL NuiImageStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags,
                                              uint32_t frameLimit, void* nextFrameEvent, NuiStreamHandle* stream) {
    const NuiStatus status =
        replaying ? replayStreamOpen(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, stream)
                  : liveStreamOpen(imageType, resolution, frameFlags, frameLimit, nextFrameEvent, stream);
    if (status >= 0 && stream != nullptr) noteStreamOpened(imageType, *stream);
    return status;
}

// Each answer is noted as it goes back (sensor_state.h): a few stores.
NUI_API NuiStatus NUI_CALL NuiImageStreamGetNextFrame(NuiStreamHandle stream, uint32_t waitMs,
                                                      const NuiImageFrame** frame) {
    const bool playback = isPlaybackStream(stream);
    const NuiStatus status =
        playback ? replayGetNextFrame(stream, waitMs, frame) : liveGetNextFrame(stream, waitMs, frame);
    noteGet(stream, status, frame != nullptr && status >= 0 ? *frame : nullptr,
            playback ? playbackMotion() : liveMotion());
    return status;
}

NUI_API NuiStatus NUI_CALL NuiImageStreamReleaseFrame(NuiStreamHandle stream, const NuiImageFrame* frame) {
    return isPlaybackStream(stream) ? releaseStreamFrame(streamFor(stream), frame) : liveReleaseFrame(stream, frame);
}

NUI_API int32_t NUI_CALL KorvanelChooseReplay(const KorvanelReplayChoice* choice, char* reason, uint32_t reasonSize) {
    if (choice == nullptr) return NUI_E_INVALID_ARG;
    if (choice->folder == nullptr) {
        chosen = Choice{nullptr, 0, false, 0};
        return NUI_OK;
    }
    const bool paced = choice->pace == KORVANEL_PACE_RECORDED || choice->pace == KORVANEL_PACE_FAST ||
                       choice->pace == KORVANEL_PACE_LIVE;
    if (!paced || !(choice->depthUnitsPerMetre > 0) || !isfinite(choice->depthUnitsPerMetre)) {
        copyText(reason, reasonSize, "the pace or the depth scale is not one playback takes");
        return NUI_E_INVALID_ARG;
    }
    auto recording = std::make_shared<Recording>();
    if (!openRecording(choice->folder, choice->depthUnitsPerMetre, *recording, reason, reasonSize)) {
        return NUI_E_FAIL;
    }
    const std::vector<RecordedPair>& pairs = recording->pairs;
    size_t start = 0;
    if (choice->startPair > 0) {
        if (static_cast<size_t>(choice->startPair) > pairs.size()) {
            snprintf(reason, reasonSize, "it has %zu pairs: it cannot start at pair %d", pairs.size(),
                     static_cast<int>(choice->startPair));
            return NUI_E_INVALID_ARG;
        }
        start = static_cast<size_t>(choice->startPair) - 1;
    } else {
        while (start < pairs.size() && pairs[start].stamp < choice->startTime) ++start;
        if (start == pairs.size()) {
            snprintf(reason, reasonSize, "no pair is at or after %.6f (its last is at %.6f)", choice->startTime,
                     pairs.back().stamp);
            return NUI_E_INVALID_ARG;
        }
    }
    chosen = Choice{recording, choice->pace, choice->loop != 0, start};
    return NUI_OK;
}

NUI_API void NUI_CALL KorvanelGetReplayState(KorvanelReplayState* state) {
    memset(state, 0, sizeof *state);
    state->liveInstalled = liveSensorInstalled();
    if (chosen.recording == nullptr) {
        snprintf(state->source, sizeof state->source, "%s%s", liveSensorName(),
                 liveSensorInstalled() ? "" : " (not installed: no sensor can be found)");
        state->rowsRead = liveSensorReadsRowByRow() ? kSensorRowsReadSeconds : 0;
        return;
    }
    const Recording& recording = *chosen.recording;
    state->chosen = 1;
    state->ownRecording = recording.ownRecording;
    state->pace = chosen.pace;
    state->pairs = static_cast<double>(recording.pairs.size());
    state->duration = recording.pairs.back().stamp - recording.pairs.front().stamp;
    memcpy(state->model, recording.model, sizeof state->model);
    state->rowsRead = recording.rowsRead;
    copyText(state->folder, sizeof state->folder, recording.folder.c_str());
    copyText(state->source, sizeof state->source, "a recording");
    // The playing state is this recording's only once a NuiInitialize has
    // started it.
    if (replaying && playing.recording == chosen.recording) {
        state->ended = ended;
        state->served = served;
        state->timestamp = lastTimestamp;
        copyText(state->problem, sizeof state->problem, problem);
        copyText(state->problemFile, sizeof state->problemFile, problemFile);
    }
}

NUI_API void NUI_CALL KorvanelGetSensorState(KorvanelSensorState* state) {
    memset(state, 0, sizeof *state);
    fillSensorState(*state);
    if (replaying) {
        copyText(state->noMotor, sizeof state->noMotor, "a recording is playing: it has no motor");
        copyText(state->noLed, sizeof state->noLed, "a recording is playing: it has no LED");
        return;
    }
    state->hasMotor = liveHasMotor(state->noMotor, sizeof state->noMotor);
    state->hasLed = liveHasLed(state->noLed, sizeof state->noLed);
}

NUI_API int32_t NUI_CALL KorvanelSetTilt(double degrees, double* reached, char* reason, uint32_t reasonSize) {
    if (!(fabs(degrees) <= KORVANEL_TILT_LIMIT_DEGREES) || reached == nullptr) {
        snprintf(reason, reasonSize, "the motor turns from %.0f to %.0f degrees", -KORVANEL_TILT_LIMIT_DEGREES,
                 KORVANEL_TILT_LIMIT_DEGREES);
        return NUI_E_INVALID_ARG;
    }
    if (replaying) {
        copyReason(reason, reasonSize, "a recording is playing: it has no motor");
        return NUI_E_FAIL;
    }
    if (!liveHasMotor(reason, reasonSize)) return NUI_E_FAIL;
    return liveSetTilt(degrees, *reached, reason, reasonSize) ? NUI_OK : NUI_E_FAIL;
}

NUI_API int32_t NUI_CALL KorvanelSetLed(int32_t led, char* reason, uint32_t reasonSize) {
    const bool known = led == KORVANEL_LED_OFF || led == KORVANEL_LED_GREEN || led == KORVANEL_LED_RED ||
                       led == KORVANEL_LED_YELLOW || led == KORVANEL_LED_BLINK_GREEN ||
                       led == KORVANEL_LED_BLINK_RED_YELLOW;
    if (!known) {
        copyReason(reason, reasonSize, "that is no LED state");
        return NUI_E_INVALID_ARG;
    }
    if (replaying) {
        copyReason(reason, reasonSize, "a recording is playing: it has no LED");
        return NUI_E_FAIL;
    }
    if (!liveHasLed(reason, reasonSize)) return NUI_E_FAIL;
    return liveSetLed(led, reason, reasonSize) ? NUI_OK : NUI_E_FAIL;
}

}  // extern "C"
