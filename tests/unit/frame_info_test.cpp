// The module, the runtime's own calls and korvanel_frameinfo_core together,
// over the SDK's recording stand-in as the live sensor: the shared table of
// frame info cases, and the motor and LED calls as the core passes them on.

#include <gtest/gtest.h>

#include <math.h>

#include "case_runner.h"
#include "recording_sdk.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// The core's entry point, renamed in this build beside the module's.
extern "C" void frameInfoMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

TEST(FrameInfo, SharedCases) {
    const std::vector<CaseRow> rows = readCaseTable(KORVANEL_CASES_DIR "/frame_info_cases.txt");
    ASSERT_FALSE(rows.empty());
    for (const CaseRow& row : rows) {
        for (const std::string& failure : runFrameInfoCase(mexFunction, frameInfoMexFunction, row)) {
            ADD_FAILURE() << row[0] << ": " << failure;
        }
    }
}

// One call of the core with (call, value); its output's value, or NaN when
// it raised (the identifier and message then in the host's record).
double callCore(double call, double value, int nlhs) {
    hostResetArrays();
    hostResetSession();
    const mxArray* in[2] = {makeInput(std::to_string(call)), makeInput(std::to_string(value))};
    mxArray* out[1] = {nullptr};
    if (!hostCallGateway(frameInfoMexFunction, nlhs, out, 2, in)) return NAN;
    return nlhs > 0 ? *mxGetPr(out[0]) : 0;
}

TEST(FrameInfo, TheMotorTurnsWithinItsRangeAndTheNotesFollowIt) {
    mxArray* none[2];
    ASSERT_TRUE(hostCallGateway(mexFunction, 2, none, 1, std::vector<const mxArray*>{makeInput("1")}.data()));
    EXPECT_EQ(callCore(1, 10, 1), 10);
    EXPECT_TRUE(isnan(callCore(1, 27.5, 1)));
    EXPECT_STREQ(hostErrorIdentifier(), "Korvanel:tilt");
    EXPECT_NE(strstr(hostErrorMessage(), "27"), nullptr) << hostErrorMessage();
    EXPECT_TRUE(isnan(callCore(1, NAN, 1)));
    EXPECT_STREQ(hostErrorIdentifier(), "Korvanel:tilt");
    EXPECT_TRUE(isnan(callCore(2, 1, 0)));
    EXPECT_STREQ(hostErrorIdentifier(), "Korvanel:led");
    EXPECT_NE(strstr(hostErrorMessage(), "no way to set the LED"), nullptr) << hostErrorMessage();
    EXPECT_TRUE(isnan(callCore(3, 1, 0)));
    EXPECT_STREQ(hostErrorIdentifier(), "Korvanel:frameInfo");

    mxArray* pair[2];
    ASSERT_TRUE(hostCallGateway(mexFunction, 2, pair, 1, std::vector<const mxArray*>{makeInput("2")}.data()));
    mxArray* out[1] = {nullptr};
    ASSERT_TRUE(hostCallGateway(frameInfoMexFunction, 1, out, 0, nullptr));
    const double* v = mxGetPr(out[0]);
    EXPECT_EQ(v[7], 10) << "the tilt the capture saw";
    EXPECT_TRUE(isnan(v[4]) && isnan(v[5]) && isnan(v[6])) << "the SDK has no accelerometer";
    EXPECT_EQ(v[1], 1) << "a motor";
    EXPECT_EQ(v[2], 0) << "no LED";
}

}  // namespace
