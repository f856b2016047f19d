// The compiled core of the helpers' frame work, a module of its own beside
// korvanel:
//   [xyz, rgb, pixel, seen] = korvanel_pointcloud_core(depth, colour, model)
//   [colourOnDepth, depthOnColour] = korvanel_pointcloud_core(depth, colour, model, 1)
//   [depthImage, colourImage] = korvanel_pointcloud_core(depth, colour, [], 2)
//   depthOnColour = korvanel_pointcloud_core(depth, colour, model, 3)
// with depth and colour as korvanel(2) returns them (colour may be empty;
// for the images, either may be, giving an empty image) and model the
// camera model's kCameraModelValues flat values.  rgb and seen come back as
// uint8 (seen 0 or 1); the helpers (korvanel_pointcloud, korvanel_align,
// korvanel_images) check the arguments users give and turn seen into
// logical.  Check, create, compute, return.

#include <stdint.h>

#include "frame_geometry.h"
#include "mex_api.h"
#include "point_cloud.h"

namespace {

constexpr int kInputCount = 3;
constexpr int kOutputCount = 4;
constexpr int kImagesOutputCount = 2;
// The fourth input, when there is one: which job.
constexpr double kJobAlign = 1;
constexpr double kJobImages = 2;
constexpr double kJobDepthOnColour = 3;  // the aligned depth alone, for korvanel_record

const char* const kUsage =
    "use korvanel_pointcloud, korvanel_align or korvanel_images, which call korvanel_pointcloud_core for you";

// The host's calls come one at a time.
PointCloudScratch scratch;

bool isRealDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }

// A frame input's data: its samples when it holds `samples`, null when it
// is empty and may be; false for anything else.
bool frameInput(const mxArray* a, size_t samples, bool mayBeEmpty, const double*& data) {
    if (!isRealDouble(a)) return false;
    const size_t n = mxGetNumberOfElements(a);
    data = n != 0 ? mxGetPr(a) : nullptr;
    return n == samples || (n == 0 && mayBeEmpty);
}

void refuse() {
    mexErrMsgIdAndTxt("Korvanel:pointcloud",
                      "korvanel_pointcloud_core needs a depth output, a colour output or [], %d model values and "
                      "a job (none, 1, 2 or 3), with four outputs for none, one for job 3 and two for the others: %s.",
                      kCameraModelValues, kUsage);
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                const mxArray* prhs[]) {
    if (nrhs != kInputCount && nrhs != kInputCount + 1) refuse();
    double job = 0;
    if (nrhs == kInputCount + 1) {
        if (!isRealDouble(prhs[3]) || mxGetNumberOfElements(prhs[3]) != 1) refuse();
        job = *mxGetPr(prhs[3]);
        if (job != kJobAlign && job != kJobImages && job != kJobDepthOnColour) refuse();
    }
    if (nlhs != (job == 0 ? kOutputCount : (job == kJobDepthOnColour ? 1 : kImagesOutputCount))) refuse();
    const bool images = job == kJobImages;
    const double* depth = nullptr;
    const double* colour = nullptr;
    if (!frameInput(prhs[0], kFramePixels, images, depth) || !frameInput(prhs[1], kColourSamples, true, colour)) {
        refuse();
    }
    const int colourDimensions[3] = {kFrameRows, kFrameColumns, kColourPlanes};
    if (images) {
        plhs[0] = mxCreateDoubleMatrix_700(depth != nullptr ? kFrameRows : 0, depth != nullptr ? kFrameColumns : 0,
                                           KORVANEL_MX_REAL);
        plhs[1] = colour != nullptr
                      ? mxCreateNumericArray_700(3, colourDimensions, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL)
                      : mxCreateDoubleMatrix_700(0, 0, KORVANEL_MX_REAL);
        uprightImages(depth, colour, depth != nullptr ? mxGetPr(plhs[0]) : nullptr,
                      colour != nullptr ? static_cast<uint8_t*>(mxGetData(plhs[1])) : nullptr);
        return;
    }
    if (!isRealDouble(prhs[2]) || mxGetNumberOfElements(prhs[2]) != static_cast<size_t>(kCameraModelValues)) refuse();
    const CameraModel model = cameraModelFromValues(mxGetPr(prhs[2]));
    if (job == kJobDepthOnColour) {
        plhs[0] = mxCreateDoubleMatrix_700(kFrameRows, kFrameColumns, KORVANEL_MX_REAL);
        alignFrames(depth, colour, model, nullptr, mxGetPr(plhs[0]), scratch);
        return;
    }
    if (job == kJobAlign) {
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
