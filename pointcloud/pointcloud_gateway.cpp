// korvanel_pointcloud's compiled core, a module of its own beside korvanel:
//   [xyz, rgb, pixel, seen] = korvanel_pointcloud_core(depth, colour, model)
// with depth and colour as korvanel(2) returns them (colour may be empty)
// and model the camera model's kCameraModelValues flat values.  rgb and seen
// come back as uint8 (seen 0 or 1); korvanel_pointcloud checks the arguments
// users give and turns seen into logical.  Check, create, compute, return.

#include <stdint.h>

#include "frame_geometry.h"
#include "mex_api.h"
#include "point_cloud.h"

namespace {

constexpr int kInputCount = 3;
constexpr int kOutputCount = 4;

const char* const kUsage = "use [xyz, rgb, pixel, seen] = korvanel_pointcloud_core(depth, colour, model), "
                           "which korvanel_pointcloud calls for you";

// The host's calls come one at a time.
PointCloudScratch scratch;

bool isRealDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                const mxArray* prhs[]) {
    if (nlhs != kOutputCount || nrhs != kInputCount) {
        mexErrMsgIdAndTxt("Korvanel:pointcloud", "korvanel_pointcloud_core takes three inputs and gives four outputs: %s.", kUsage);
    }
    const size_t colourSamples = isRealDouble(prhs[1]) ? mxGetNumberOfElements(prhs[1]) : 1;
    if (!isRealDouble(prhs[0]) || mxGetNumberOfElements(prhs[0]) != static_cast<size_t>(kFramePixels) ||
        (colourSamples != 0 && colourSamples != static_cast<size_t>(kColourSamples)) ||
        !isRealDouble(prhs[2]) || mxGetNumberOfElements(prhs[2]) != static_cast<size_t>(kCameraModelValues)) {
        mexErrMsgIdAndTxt("Korvanel:pointcloud",
                          "korvanel_pointcloud_core needs a depth output, a colour output or [], and %d model values: %s.",
                          kCameraModelValues, kUsage);
    }
    const double* depth = mxGetPr(prhs[0]);
    const double* colour = colourSamples != 0 ? mxGetPr(prhs[1]) : nullptr;
    const CameraModel model = cameraModelFromValues(mxGetPr(prhs[2]));

    const size_t points = countDepthReadings(depth);
    const int n = static_cast<int>(points);
    const int rgbDimensions[2] = {n, kColourPlanes};
    const int seenDimensions[2] = {n, 1};
    plhs[0] = mxCreateDoubleMatrix_700(n, 3, KORVANEL_MX_REAL);
    plhs[1] = mxCreateNumericArray_700(2, rgbDimensions, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
    plhs[2] = mxCreateDoubleMatrix_700(n, 1, KORVANEL_MX_REAL);
    plhs[3] = mxCreateNumericArray_700(2, seenDimensions, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);

    buildPointCloud(depth, colour, model, points, mxGetPr(plhs[0]), static_cast<uint8_t*>(mxGetData(plhs[1])),
                    mxGetPr(plhs[2]), static_cast<uint8_t*>(mxGetData(plhs[3])), scratch);
}
