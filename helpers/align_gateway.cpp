// korvanel_align_core, called by korvanel_align with checked arguments:
//   [colourOnDepth, depthOnColour] = korvanel_align_core(depth, colour, model)
// depth and colour as korvanel(2) returns them, model the camera model's
// flat values; colourOnDepth 480 x 640 x 3 uint8, depthOnColour 480 x 640 mm.

#include <stdint.h>

#include "geometry/frame_grid.h"
#include "gateway_inputs.h"
#include "geometry/point_cloud.h"

namespace {

const char* const kUsage =
    "korvanel_align_core(depth, colour, model) gives two outputs; it is called by korvanel_align, use that instead";

PointCloudScratch scratch;  // the host's calls come one at a time

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const double* depth = nullptr;
    const double* colour = nullptr;
    CameraModel model;
    if (nlhs != 2 || nrhs != 3 || !frameInput(prhs[0], kFramePixels, false, depth) ||
        !frameInput(prhs[1], kColourSamples, false, colour) || !cameraModelInput(prhs[2], model)) {
        raiseHelperError("Korvanel:align", kUsage);
    }
    const int colourDimensions[3] = {kFrameRows, kFrameColumns, kColourPlanes};
    plhs[0] = mxCreateNumericArray_700(3, colourDimensions, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
    plhs[1] = mxCreateDoubleMatrix_700(kFrameRows, kFrameColumns, KORVANEL_MX_REAL);
    alignFrames(depth, colour, model, static_cast<uint8_t*>(mxGetData(plhs[0])), mxGetPr(plhs[1]), scratch);
}
