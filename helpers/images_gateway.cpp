// korvanel_images_core, called by korvanel_images with checked arguments:
//   [depthImage, colourImage] = korvanel_images_core(depth, colour)
// depth and colour as korvanel(2) returns them, either of them [] (its
// image then comes back empty); depthImage 480 x 640 double, colourImage
// 480 x 640 x 3 uint8.

#include <stdint.h>

#include "geometry/frame_grid.h"
#include "gateway_inputs.h"
#include "geometry/point_cloud.h"

namespace {

const char* const kUsage =
    "korvanel_images_core(depth or [], colour or []) gives two outputs; it is called by korvanel_images, use that "
    "instead";

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const double* depth = nullptr;
    const double* colour = nullptr;
    if (nlhs != 2 || nrhs != 2 || !frameInput(prhs[0], kFramePixels, true, depth) ||
        !frameInput(prhs[1], kColourSamples, true, colour)) {
        raiseHelperError("Korvanel:images", kUsage);
    }
    const int colourDimensions[3] = {kFrameRows, kFrameColumns, kColourPlanes};
    plhs[0] = mxCreateDoubleMatrix_700(depth != nullptr ? kFrameRows : 0, depth != nullptr ? kFrameColumns : 0,
                                       KORVANEL_MX_REAL);
    plhs[1] = colour != nullptr
                  ? mxCreateNumericArray_700(3, colourDimensions, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL)
                  : mxCreateDoubleMatrix_700(0, 0, KORVANEL_MX_REAL);
    uprightImages(depth, colour, depth != nullptr ? mxGetPr(plhs[0]) : nullptr,
                  colour != nullptr ? static_cast<uint8_t*>(mxGetData(plhs[1])) : nullptr);
}
