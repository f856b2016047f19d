// The compiled core of korvanel_pointcloud and korvanel_align, a module of
// its own beside korvanel:
//   [xyz, rgb, pixel, seen] = korvanel_pointcloud_core(depth, colour, model)
//   [colourOnDepth, depthOnColour] = korvanel_pointcloud_core(depth, colour, model, 'align')
// with depth and colour as korvanel(2) returns them (colour may be empty)
// and model the camera model's kCameraModelValues flat values.  rgb and seen
// come back as uint8 (seen 0 or 1); the helpers check the arguments users
// give and turn seen into logical.  Check, create, compute, return.

#include <stdint.h>

#include "frame_geometry.h"
#include "mex_api.h"
#include "point_cloud.h"

namespace {

constexpr int kInputCount = 3;
constexpr int kOutputCount = 4;
constexpr int kAlignOutputCount = 2;

const char* const kUsage = "use korvanel_pointcloud or korvanel_align, which call korvanel_pointcloud_core for you";

// The host's calls come one at a time.
PointCloudScratch scratch;

bool isRealDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                const mxArray* prhs[]) {
    const bool align = nrhs == kInputCount + 1;  // the fourth input names the job
    if (nlhs != (align ? kAlignOutputCount : kOutputCount) || nrhs != kInputCount + align) {
        mexErrMsgIdAndTxt("Korvanel:pointcloud", "korvanel_pointcloud_core takes three inputs and gives four outputs, "
                          "or four inputs and two outputs: %s.", kUsage);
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
    if (align) {
        const int colourDimensions[3] = {kFrameRows, kFrameColumns, kColourPlanes};
        plhs[0] = mxCreateNumericArray_700(3, colourDimensions, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
        plhs[1] = mxCreateDoubleMatrix_700(kFrameRows, kFrameColumns, KORVANEL_MX_REAL);
        alignFrames(depth, colour, model, static_cast<uint8_t*>(mxGetData(plhs[0])), mxGetPr(plhs[1]), scratch);
        return;
    }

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
