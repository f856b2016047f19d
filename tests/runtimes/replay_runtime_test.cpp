// Playback behind the runtime interface keeps the recording's clock: each
// frame's timestamp is its pair's due time, a loop's rounds one span and
// one mean gap apart; a pair far in the future waits (within the wait
// asked for) however far, and a loop of pairs a nanosecond apart takes
// the pair due now without stepping through those passed.  Nothing here
// holds the machine to a rate: the waits asked for are 0.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nui_api.h"
#include "replay_api.h"

namespace {

constexpr uint32_t kUses = NUI_INITIALIZE_USES_COLOUR | NUI_INITIALIZE_USES_DEPTH;

// A recording of the real frame pair listed at `stamps` (as written in
// associations.txt), chosen for the next NuiInitialize, which it starts
// with both streams open.
class Replay {
public:
    Replay(const std::vector<const char*>& stamps, int32_t pace, bool loop, int32_t startPair = 1) {
        char name[] = "/tmp/korvanel-replay-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        namespace fs = std::filesystem;
        fs::create_directory(folder_ + "/rgb");
        fs::create_directory(folder_ + "/depth");
        fs::copy_file(std::string(KORVANEL_TUM_FRAME_DIR) + "/colour.png", folder_ + "/rgb/c.png");
        fs::copy_file(std::string(KORVANEL_TUM_FRAME_DIR) + "/depth.png", folder_ + "/depth/d.png");
        FILE* index = fopen((folder_ + "/associations.txt").c_str(), "w");
        for (const char* stamp : stamps) fprintf(index, "%s rgb/c.png %s depth/d.png\n", stamp, stamp);
        fclose(index);
        const KorvanelReplayChoice choice = {folder_.c_str(), pace, loop, startPair, 0, 5000};
        char reason[KORVANEL_REPLAY_TEXT];
        EXPECT_GE(KorvanelChooseReplay(&choice, reason, sizeof reason), 0) << reason;
        EXPECT_GE(NuiInitialize(kUses), 0);
        EXPECT_GE(NuiImageStreamOpen(NUI_IMAGE_TYPE_DEPTH, NUI_RESOLUTION_640X480, 0, 2, nullptr, &depth_), 0);
        EXPECT_GE(NuiImageStreamOpen(NUI_IMAGE_TYPE_COLOUR, NUI_RESOLUTION_640X480, 0, 2, nullptr, &colour_), 0);
    }
    ~Replay() {
        const KorvanelReplayChoice live = {nullptr, KORVANEL_PACE_RECORDED, 0, 1, 0, 5000};
        char reason[KORVANEL_REPLAY_TEXT];
        KorvanelChooseReplay(&live, reason, sizeof reason);
        std::filesystem::remove_all(folder_);
    }

    // One capture as the module makes it, depth then colour, waiting at
    // most `waitMs` for each: the depth frame's timestamp and number, or
    // false when no frame came.
    bool capture(uint32_t waitMs, int64_t* timestamp = nullptr, uint32_t* number = nullptr) {
        const NuiImageFrame *depth = nullptr, *colour = nullptr;
        const bool came = NuiImageStreamGetNextFrame(depth_, waitMs, &depth) >= 0;
        EXPECT_EQ(NuiImageStreamGetNextFrame(colour_, waitMs, &colour) >= 0, came) << "both frames or neither";
        if (!came) return false;
        if (timestamp != nullptr) *timestamp = depth->timestamp;
        if (number != nullptr) *number = depth->frameNumber;
        EXPECT_EQ(colour->timestamp, depth->timestamp);
        NuiImageStreamReleaseFrame(depth_, depth);
        NuiImageStreamReleaseFrame(colour_, colour);
        return true;
    }

private:
    std::string folder_;
    NuiStreamHandle depth_ = nullptr, colour_ = nullptr;
};

// Pairs at 0, 0.125 and 0.375 s (binary fractions, so the milliseconds are
// exact), from the second: a round is the span and one mean gap, 0.5625 s.
TEST(ReplayRuntime, ALoopsRoundsFollowOneSpanAndOneGapApart) {
    Replay replay({"100", "100.125", "100.375"}, KORVANEL_PACE_FAST, true, 2);
    const int64_t expected[] = {0, 250, 437, 562, 812, 1000, 1125};
    for (int64_t due : expected) {
        int64_t timestamp = -1;
        ASSERT_TRUE(replay.capture(0, &timestamp));
        EXPECT_EQ(timestamp, due);
    }
}

// A span past the 292 years a clock's nanoseconds hold: the far pair is
// not served at once but waited for, at the recorded pace and live,
// looping (which stepped through the rounds for ever).
TEST(ReplayRuntime, APairCenturiesAwayIsWaitedForWithinTheWait) {
    for (int32_t pace : {KORVANEL_PACE_RECORDED, KORVANEL_PACE_LIVE}) {
        Replay replay({"0", "9999999999.5"}, pace, pace == KORVANEL_PACE_LIVE);
        int64_t timestamp = -1;
        EXPECT_TRUE(replay.capture(0, &timestamp)) << "pace " << pace;
        EXPECT_EQ(timestamp, 0);
        EXPECT_FALSE(replay.capture(0)) << "pace " << pace << ": the second pair is not due for centuries";
    }
}

// Pairs a nanosecond apart, live and looping: every capture serves the
// pair due then, found at once however many rounds went by (stepping
// through them made each capture slower than the last: seconds, then
// minutes).
TEST(ReplayRuntime, ALiveLoopOfPairsANanosecondApartServesEveryCapture) {
    Replay replay({"1.000000000", "1.000000001", "1.000000002"}, KORVANEL_PACE_LIVE, true);
    uint32_t last = 0;
    for (int k = 0; k < 20; ++k) {
        uint32_t number = 0;
        ASSERT_TRUE(replay.capture(0, nullptr, &number)) << "capture " << k;
        if (k > 0) {
            EXPECT_GT(number, last) << "capture " << k << ": the pairs passed are skipped, none repeated";
        }
        last = number;
    }
}

}  // namespace
