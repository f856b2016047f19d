// korvanel_pointcloud_core, called by korvanel_pointcloud with checked
// arguments:
//   [xyz, rgb, pixel, seen] = korvanel_pointcloud_core(depth, colour, model)
// depth and colour as korvanel(2) returns them (colour may be []), model the
// camera model's flat values; rgb and seen come back as uint8 (seen 0 or 1).

#include <stdint.h>

#include "geometry/frame_grid.h"
#include "gateway_inputs.h"
#include "geometry/point_cloud.h"

namespace {

const char* const kUsage =
    "korvanel_pointcloud_core(depth, colour or [], model) gives four outputs; it is called by korvanel_pointcloud, "
    "use that instead";

// The host's calls come one at a time.
PointCloudScratch scratch;

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const double* depth = nullptr;
    const double* colour = nullptr;
    CameraModel model;
    if (nlhs != 4 || nrhs != 3 || !frameInput(prhs[0], kFramePixels, false, depth) ||
        !frameInput(prhs[1], kColourSamples, true, colour) || !cameraModelInput(prhs[2], model)) {
        raiseHelperError("Korvanel:pointcloud", kUsage);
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
