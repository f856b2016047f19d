// The libfreenect runtime over a recording stand-in of libfreenect: an
// interrupted event loop is waited out, a gone sensor answers at once and
// comes back with the next initialisation, and nothing is opened twice;
// frames numbered and timed by the sensor's own clock across its wrap, and
// the motor's accelerometer, tilt and LED.

#include <gtest/gtest.h>

#include <libusb-1.0/libusb.h>

#include <math.h>

#include <chrono>

#include "freenect_events.h"
#include "nui_api.h"
#include "recording_freenect.h"
#include "sensor_state_api.h"

namespace {

constexpr uint32_t kUses = NUI_INITIALIZE_USES_COLOUR | NUI_INITIALIZE_USES_DEPTH;
constexpr uint32_t kWaitMs = 66;

// Both handles start null, so a failed open, which is recorded but stops nothing, hands a null
// stream to the calls that follow.
struct Sensor {
    NuiStreamHandle colour = nullptr, depth = nullptr;
};

// The checks are EXPECT, not ASSERT, because a function that returns a value cannot use ASSERT. A
// failure here is reported and the test goes on with whatever handles it got.
Sensor initialise() {
    Sensor s;
    EXPECT_GE(NuiInitialize(kUses), 0);
    EXPECT_GE(NuiImageStreamOpen(NUI_IMAGE_TYPE_COLOUR, NUI_RESOLUTION_640X480, 0, 2, nullptr, &s.colour), 0);
    EXPECT_GE(NuiImageStreamOpen(NUI_IMAGE_TYPE_DEPTH, NUI_RESOLUTION_640X480, 0, 2, nullptr, &s.depth), 0);
    return s;
}

// One get and, when a frame came, its release; the status and how long it took.
NuiStatus getFrame(NuiStreamHandle stream, double* milliseconds = nullptr) {
    const auto started = std::chrono::steady_clock::now();
    const NuiImageFrame* frame = nullptr;
    const NuiStatus status = NuiImageStreamGetNextFrame(stream, kWaitMs, &frame);
    // A failed get is only reported through the status, with nothing released, so the tests can
    // use this for expected failures too.
    if (status >= 0) {
        EXPECT_GE(NuiImageStreamReleaseFrame(stream, frame), 0);
    }
    // The time covers the get and, when a frame came, its release as well.
    if (milliseconds != nullptr) {
        *milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    return status;
}

// Reads the state only after one frame was taken from each stream, depth first, so both streams'
// entries describe the same capture.
KorvanelSensorState stateAfterCapture(const Sensor& s) {
    EXPECT_EQ(getFrame(s.depth), NUI_OK);
    EXPECT_EQ(getFrame(s.colour), NUI_OK);
    KorvanelSensorState state;
    KorvanelGetSensorState(&state);
    return state;
}

constexpr uint32_t kTicksPerFrame = 2000000;  // 60 MHz, 30 frames a second

class FreenectRuntime : public ::testing::Test {
    void SetUp() override { freenectStandinReset(); }
};

TEST_F(FreenectRuntime, AnInterruptedEventLoopIsWaitedOut) {
    const Sensor s = initialise();
    for (int i = 0; i < 5; ++i) freenectStandinScript(LIBUSB_ERROR_INTERRUPTED);
    EXPECT_EQ(getFrame(s.depth), NUI_OK) << "a frame after five interrupted rounds";
    EXPECT_EQ(getFrame(s.colour), NUI_OK);
}

TEST_F(FreenectRuntime, FailuresBetweenFramesNeverAddUpToGone) {
    const Sensor s = initialise();
    // Twenty failures in all, but never more than two in a row. A count of failed rounds that was
    // not cleared by each delivered frame would go on rising across the loop and end in the sensor
    // being taken for gone.
    for (int i = 0; i < 10; ++i) {
        freenectStandinScript(LIBUSB_ERROR_IO);
        freenectStandinScript(LIBUSB_ERROR_IO);
        freenectStandinScript(kFreenectRoundFrame);
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(getFrame(s.depth), NUI_OK) << "round " << i;
}

// Both ways of being gone: libusb says so, or the loop keeps failing.
TEST_F(FreenectRuntime, AGoneSensorAnswersAtOnceAndComesBackWithTheNextInitialisation) {
    for (const int failure : {LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_IO}) {
        // SetUp runs once per test, not once per failure kind, so the second kind needs its own
        // reset.
        freenectStandinReset();
        const Sensor s = initialise();
        // One LIBUSB_ERROR_NO_DEVICE is enough by itself, while an I/O error counts as gone only
        // after kFailedRoundsUntilGone failed rounds.
        const int failedRounds = failure == LIBUSB_ERROR_NO_DEVICE ? 1 : kFailedRoundsUntilGone;
        for (int i = 0; i < failedRounds; ++i) freenectStandinScript(failure);
        EXPECT_EQ(getFrame(s.depth), NUI_E_NO_DEVICE) << failure;
        // Counted after the get that found the sensor gone, so any further round must come from
        // the colour get below.
        const int rounds = freenectStandinRounds();
        double milliseconds = 0;
        EXPECT_EQ(getFrame(s.colour, &milliseconds), NUI_E_NO_DEVICE) << failure;
        EXPECT_EQ(freenectStandinRounds(), rounds) << "once gone, a get runs no event loop";
        // The limit of 20 ms lies well under the 66 ms wait, so a get that waited its time out
        // would fail here.
        EXPECT_LT(milliseconds, 20.0) << "once gone, a get answers at once";

        const Sensor again = initialise();
        EXPECT_EQ(getFrame(again.depth), NUI_OK) << "back after initialising";
        EXPECT_EQ(getFrame(again.colour), NUI_OK);
    }
}

TEST_F(FreenectRuntime, RepeatedInitialisationOpensNothingTwice) {
    for (int i = 0; i < 1000; ++i) {
        const Sensor s = initialise();
        // ASSERT ends the test at the first leak instead of repeating the same report up to a
        // thousand times.
        ASSERT_EQ(freenectStandinOpenContexts(), 1) << "initialisation " << i;
        ASSERT_EQ(freenectStandinOpenDevices(), 1) << "initialisation " << i;
        ASSERT_EQ(getFrame(s.depth), NUI_OK);
    }
    // The loop left a context and a device open, so this initialisation has to close those as well
    // as fail.
    freenectStandinSetDevices(0);
    EXPECT_EQ(NuiInitialize(kUses), NUI_E_NO_DEVICE);
    EXPECT_EQ(freenectStandinOpenContexts(), 0) << "no sensor: the context is shut down again";
    EXPECT_EQ(freenectStandinOpenDevices(), 0);
}

}  // namespace

namespace {

// The stand-in's clock passes 2^32 between the second and third frames;
// then the sensor makes five frames nobody takes.
TEST_F(FreenectRuntime, FramesAreNumberedAndTimedByTheSensorsClockAcrossItsWrap) {
    // Frame 1 falls at start + 2000000, which is 12345 ticks short of 0xFFFFFFFF, and frame 2
    // another 2000000 on, past the wrap.
    const uint32_t start = 0xFFFFFFFFu - kTicksPerFrame - 12345;
    freenectStandinSetClock(start);
    const Sensor s = initialise();
    for (int k = 0; k < 4; ++k) {
        const KorvanelSensorState state = stateAfterCapture(s);
        for (const KorvanelStreamState& stream : state.stream) {
            EXPECT_EQ(stream.frameNumber, k) << "capture " << k;
            // 60000 ticks make a millisecond. The time is cut to whole milliseconds and then given
            // in seconds: frame 1 is 33.33 ms, so 0.033, and frame 2 is 66.67 ms, so 0.066.
            EXPECT_EQ(stream.timestamp, floor(k * kTicksPerFrame / 60000.0) / 1000) << "capture " << k;
            EXPECT_EQ(stream.dropped, 0) << "capture " << k;
        }
    }
    // The unsigned sum wraps as the sensor's clock does. The last frame taken was 3 and the next
    // is 10, which leaves six dropped.
    freenectStandinSetClock(start + 10 * kTicksPerFrame);  // frames 4 to 9 never taken
    const KorvanelSensorState state = stateAfterCapture(s);
    EXPECT_EQ(state.stream[KORVANEL_STREAM_DEPTH].frameNumber, 10);
    EXPECT_EQ(state.stream[KORVANEL_STREAM_DEPTH].dropped, 6);
    EXPECT_EQ(state.stream[KORVANEL_STREAM_COLOUR].dropped, 6);
}

// libfreenect's axes (y up, x left) turned into the depth camera's.
TEST_F(FreenectRuntime, TheMotorsStateReachesTheNotesAndItsCallsReachTheMotor) {
    const Sensor none = initialise();
    KorvanelSensorState state = stateAfterCapture(none);
    EXPECT_EQ(state.hasMotor, 0) << "all zeros is no accelerometer";
    // Missing readings are NaN, so that they cannot be mistaken for a real zero.
    EXPECT_TRUE(isnan(state.accelerometer[1]) && isnan(state.tilt));
    double reached = 0;
    char reason[KORVANEL_STATE_TEXT];
    EXPECT_LT(KorvanelSetTilt(5, &reached, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "the sensor's motor gives no reading");

    freenectStandinSetMotion(100, 819, -200, 20);
    state = stateAfterCapture(none);
    // 819 counts are one standard gravity, so the y reading of 819 set above must come out as
    // -9.80665.
    const double perCount = 9.80665 / 819;
    EXPECT_EQ(state.hasMotor, 1);
    EXPECT_DOUBLE_EQ(state.accelerometer[0], -100 * perCount);
    EXPECT_DOUBLE_EQ(state.accelerometer[1], -819 * perCount);
    EXPECT_DOUBLE_EQ(state.accelerometer[2], -200 * perCount);
    EXPECT_EQ(state.tilt, 10);

    EXPECT_LT(KorvanelSetTilt(28, &reached, reason, sizeof reason), 0) << "past the sensor's range";
    EXPECT_EQ(KorvanelSetTilt(-20, &reached, reason, sizeof reason), NUI_OK) << reason;
    EXPECT_EQ(reached, -20);
    EXPECT_EQ(KorvanelSetLed(KORVANEL_LED_BLINK_RED_YELLOW, reason, sizeof reason), NUI_OK);
    EXPECT_EQ(freenectStandinLed(), KORVANEL_LED_BLINK_RED_YELLOW);
    EXPECT_LT(KorvanelSetLed(5, reason, sizeof reason), 0) << "5 is no state of ours";
}

}  // namespace
