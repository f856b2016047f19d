// The libfreenect runtime over a recording stand-in of libfreenect: an
// interrupted event loop is waited out, a gone sensor answers at once and
// comes back with the next initialisation, and nothing is opened twice.

#include <gtest/gtest.h>

#include <libusb-1.0/libusb.h>

#include <chrono>

#include "freenect_events.h"
#include "nui_api.h"
#include "recording_freenect.h"

namespace {

constexpr uint32_t kUses = NUI_INITIALIZE_USES_COLOUR | NUI_INITIALIZE_USES_DEPTH;
// Well above the 20 ms limit used below, so a get that sat out its wait can be told from one that
// answered at once.
constexpr uint32_t kWaitMs = 66;

// A handle stays null when its stream could not be opened.
struct Sensor {
    NuiStreamHandle colour = nullptr, depth = nullptr;
};

Sensor initialise() {
    Sensor s;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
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
    if (status >= 0) {
        // Giving each frame back keeps repeated gets from using up the frame limit of 2 asked for
        // on opening.
        EXPECT_GE(NuiImageStreamReleaseFrame(stream, frame), 0);
    }
    if (milliseconds != nullptr) {
        *milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    return status;
}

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
    // Twenty failures in all but no more than two in a row: the test passes only if a delivered
    // frame starts the count again.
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
        // The fixture resets once per test; the second failure kind needs its own fresh start.
        freenectStandinReset();
        const Sensor s = initialise();
        // A missing device is believed after one round, while an I/O error must repeat
        // kFailedRoundsUntilGone times.
        const int failedRounds = failure == LIBUSB_ERROR_NO_DEVICE ? 1 : kFailedRoundsUntilGone;
        for (int i = 0; i < failedRounds; ++i) freenectStandinScript(failure);
        EXPECT_EQ(getFrame(s.depth), NUI_E_NO_DEVICE) << failure;
        // Taken after the depth get has found the sensor gone, so the colour get shows that the
        // other stream learns of it without another round.
        const int rounds = freenectStandinRounds();
        double milliseconds = 0;
        EXPECT_EQ(getFrame(s.colour, &milliseconds), NUI_E_NO_DEVICE) << failure;
        EXPECT_EQ(freenectStandinRounds(), rounds) << "once gone, a get runs no event loop";
        EXPECT_LT(milliseconds, 20.0) << "once gone, a get answers at once";

        const Sensor again = initialise();
        EXPECT_EQ(getFrame(again.depth), NUI_OK) << "back after initialising";
        EXPECT_EQ(getFrame(again.colour), NUI_OK);
    }
}

TEST_F(FreenectRuntime, RepeatedInitialisationOpensNothingTwice) {
    for (int i = 0; i < 1000; ++i) {
        const Sensor s = initialise();
        // Fatal assertions stop at the first leak instead of reporting it for each remaining
        // round.
        ASSERT_EQ(freenectStandinOpenContexts(), 1) << "initialisation " << i;
        ASSERT_EQ(freenectStandinOpenDevices(), 1) << "initialisation " << i;
        ASSERT_EQ(getFrame(s.depth), NUI_OK);
    }
    // The last round left a context and a device open, so the failing initialisation has to close
    // both.
    freenectStandinSetDevices(0);
    EXPECT_EQ(NuiInitialize(kUses), NUI_E_NO_DEVICE);
    EXPECT_EQ(freenectStandinOpenContexts(), 0) << "no sensor: the context is shut down again";
    EXPECT_EQ(freenectStandinOpenDevices(), 0);
}

}  // namespace
