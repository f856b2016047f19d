// The module's only entry point: [depth, colour] = korvanel(mode).
// Check, create, dispatch, return.

#include <stdint.h>

#include "frame_geometry.h"
#include "mex_api.h"
#include "sensor_streams.h"

namespace {

constexpr int kOutputCount = 2;
constexpr int kInitialiseMode = 1;
constexpr int kCaptureMode = 2;
constexpr int kNoMode = 0;  // what every unusable mode value comes to

// The host puts "korvanel: " before each message.
const char* const kUsage = "use [depth, colour] = korvanel(mode), mode 1 to initialise the sensor "
                           "and 2 to capture a frame pair";

// The mode is the first element truncated toward zero to a 32-bit integer.
// Values whose truncation does not fit (NaN, infinities, |v| >= 2^31) would
// make the cast undefined; they are no mode at all.
int modeFromValue(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return kNoMode;
    return static_cast<int32_t>(value);
}

bool isUsableMode(const mxArray* input) {
    return mxIsDouble(input) && !mxIsComplex(input) && !mxIsSparse(input) &&
           mxGetNumberOfElements(input) > 0;
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                const mxArray* prhs[]) {
    if (nlhs != kOutputCount) {
        mexErrMsgIdAndTxt("Korvanel:nlhs", "every call asks for exactly two outputs, even mode 1: %s.", kUsage);
    }
    if (nrhs < 1) {
        mexErrMsgIdAndTxt("Korvanel:nrhs", "the mode is missing: %s.", kUsage);
    }
    if (!isUsableMode(prhs[0])) {
        mexErrMsgIdAndTxt("Korvanel:mode", "the mode must be a real, full, non-empty double (its first element counts): %s.", kUsage);
    }

    plhs[0] = mxCreateDoubleMatrix_700(kFrameRows, kFrameColumns, KORVANEL_MX_REAL);
    const int colourDimensions[3] = {kFrameRows, kFrameColumns, kColourPlanes};
    plhs[1] = mxCreateNumericArray_700(3, colourDimensions, KORVANEL_MX_DOUBLE_CLASS,
                                       KORVANEL_MX_REAL);
    double* depth = mxGetPr(plhs[0]);
    double* colour = mxGetPr(plhs[1]);

    const int mode = modeFromValue(mxGetPr(prhs[0])[0]);
    if (mode == kInitialiseMode) {
        initialiseSensor();
        mexLock();
    } else if (mode == kCaptureMode) {
        captureDepthFrame(depth);
        captureColourFrame(colour);
    }
}
