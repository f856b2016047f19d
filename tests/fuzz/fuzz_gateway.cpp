// libFuzzer target: mexFunction through the recording host and runtime, with
// the output count, the inputs (every class, shape and value the host has)
// and every runtime answer drawn from the fuzz input.  A call must either
// return two well-formed outputs or end in one of the known errors; the
// sanitizers catch every stray read or write.

#include <fuzzer/FuzzedDataProvider.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <vector>

#include "recording_host.h"
#include "recording_sdk.h"

namespace {

const int kClasses[] = {kHostDouble, kHostSingle, kHostInt8, kHostUint8, kHostInt16, kHostUint16,
                        kHostInt32, kHostUint32, kHostInt64, kHostUint64, kHostLogical, kHostChar,
                        kHostCell, kHostStruct};
const double kSpecialValues[] = {0.0, 1.0, 2.0, 1.9, 2.99, -0.5, -1.0, 3.0, 1e10, -1e10,
                                 2147483648.0, -2147483649.0, 2147483647.0, -2147483648.0,
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), -0.0,
                                 std::numeric_limits<double>::denorm_min()};
const int32_t kStatuses[] = {NUI_OK, 1, NUI_E_FRAME_TIMEOUT, NUI_E_FAIL, -1};
const int32_t kSizes[] = {640, 480, 0, 1, 320, 240, 639, 479, 641, -640, 1280, 960};
const int32_t kPixelSizes[] = {2, 4, 0, 1, 3, 8, -2};

template <typename T, size_t N>
T pick(FuzzedDataProvider& in, const T (&table)[N]) {
    return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

double fuzzValue(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? pick(in, kSpecialValues) : in.ConsumeFloatingPoint<double>();
}

int32_t fuzzSize(FuzzedDataProvider& in, const int32_t* table, size_t n) {
    return in.ConsumeIntegralInRange<int>(0, 7) ? table[in.ConsumeIntegralInRange<size_t>(0, n - 1)]
                                                 : in.ConsumeIntegral<int32_t>();
}

const mxArray* fuzzInput(FuzzedDataProvider& in) {
    const int classId = pick(in, kClasses);
    const int rows = in.ConsumeIntegralInRange<int>(0, 4);
    const int columns = in.ConsumeIntegralInRange<int>(0, 4);
    const bool complex = in.ConsumeBool();
    const bool sparse = in.ConsumeBool();
    std::vector<double> values(static_cast<size_t>(rows * columns));
    for (double& v : values) v = fuzzValue(in);
    return hostMakeArray(classId, rows, columns, complex, sparse, values.data(), static_cast<int>(values.size()));
}

void scriptAnswers(FuzzedDataProvider& in) {
    for (int i = 0; i < 2; ++i) {
        FrameScript f{};
        f.status = in.ConsumeBool() ? pick(in, kStatuses) : in.ConsumeIntegral<int32_t>();
        f.storeFrame = in.ConsumeIntegralInRange<int>(0, 7) != 0;
        f.nullTexture = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        f.nullPixels = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        f.width = fuzzSize(in, kSizes, sizeof kSizes / sizeof kSizes[0]);
        f.height = fuzzSize(in, kSizes, sizeof kSizes / sizeof kSizes[0]);
        f.bytesPerPixel = fuzzSize(in, kPixelSizes, sizeof kPixelSizes / sizeof kPixelSizes[0]);
        f.pixels = nullptr;
        sdkScriptFrame(&f);
    }
}

[[noreturn]] void violated(const char* what) {
    fprintf(stderr, "invariant violated: %s (error \"%s\")\n", what, hostErrorIdentifier());
    abort();
}

bool knownError(const char* id) {
    return !strcmp(id, "Korvanel:nlhs") || !strcmp(id, "Korvanel:nrhs") || !strcmp(id, "Korvanel:mode") ||
           !strcmp(id, "Host:outOfMemory");
}

// One call, drawn from the input, and its invariants.
void fuzzCall(FuzzedDataProvider& in) {
    hostResetArrays();
    hostResetSession();
    sdkReset();
    const int nlhs = in.ConsumeIntegralInRange<int>(-1, 4);
    const int nrhs = in.ConsumeIntegralInRange<int>(0, 3);
    std::vector<const mxArray*> inputs;
    for (int i = 0; i < nrhs; ++i) inputs.push_back(fuzzInput(in));
    scriptAnswers(in);
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        sdkFailCall(in.ConsumeIntegralInRange<int>(0, kCallKinds - 1), in.ConsumeIntegralInRange<int>(1, 3));
    }
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) hostFailCreation(in.ConsumeIntegralInRange<int>(1, 2));

    mxArray* outputs[5] = {};
    const bool returned = hostCallGateway(mexFunction, nlhs, outputs, nrhs, inputs.empty() ? nullptr : inputs.data());
    if (returned) {
        if (nlhs != 2 || nrhs < 1) violated("returned for a call it must refuse");
        if (outputs[0] == nullptr || outputs[1] == nullptr || outputs[2] != nullptr) violated("outputs not as created");
        if (hostDimension(outputs[0], 0) != 480 || hostDimension(outputs[0], 1) != 640 ||
            hostDimensionCount(outputs[1]) != 3 || hostDimension(outputs[1], 2) != 3) {
            violated("outputs of the wrong shape");
        }
        for (int i = 0; i < 480 * 640; ++i) {
            const double v = mxGetPr(outputs[0])[i];
            if (!(v >= 0.0 && v <= 4095.0)) violated("depth value out of range");
        }
    } else if (!knownError(hostErrorIdentifier())) {
        violated("unknown error");
    }
    if (sdkFramesHeld() != 0) {
        // Only a release that was made to fail may leave a frame held.
        bool releaseFailed = false;
        for (int i = 0; i < sdkCallCount(); ++i) releaseFailed |= sdkCall(i).kind == kCallRelease && sdkCall(i).status < 0;
        if (!releaseFailed) violated("a frame was never given back");
    }
}

}  // namespace

// An input is a short session of one to three calls (so that captures after
// an initialisation are reached within it) on stand-ins fully reset first:
// no stream the runtime knows survives from an earlier input, so each input
// runs the same way alone or after any other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    sdkResetAll();
    const int calls = in.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < calls; ++i) fuzzCall(in);
    hostResetArrays();
    sdkResetAll();
    return 0;
}
