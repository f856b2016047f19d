// The host's own floor for the helpers' core: an extension module that only
// creates the outputs one of the frame cores (point cloud, align, images) creates, of the same
// classes and sizes, and writes every byte once (memset, the least a module
// that fills them must spend), then returns.
//   [a, b, c, d] = korvanel_helpers_floor(0, points)   the point cloud's four
//   [a, b] = korvanel_helpers_floor(1)                 the aligned images
//   [a, b] = korvanel_helpers_floor(2)                 the upright images

#include <string.h>

#include "frame_geometry.h"
#include "mex_api.h"

namespace {

mxArray* bytes(int rows, int columns, int planes) {
    const int dimensions[3] = {rows, columns, planes};
    mxArray* a = mxCreateNumericArray_700(planes > 1 ? 3 : 2, dimensions, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
    memset(mxGetData(a), 0, static_cast<size_t>(rows) * columns * planes);
    return a;
}

mxArray* doubles(int rows, int columns) {
    mxArray* a = mxCreateDoubleMatrix_700(rows, columns, KORVANEL_MX_REAL);
    memset(mxGetPr(a), 0, sizeof(double) * rows * columns);
    return a;
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const int job = static_cast<int>(*mxGetPr(prhs[0]));
    if (job == 0) {
        const int n = nrhs > 1 ? static_cast<int>(*mxGetPr(prhs[1])) : 0;
        plhs[0] = doubles(n, 3);
        plhs[1] = bytes(n, kColourPlanes, 1);
        plhs[2] = doubles(n, 1);
        plhs[3] = bytes(n, 1, 1);
    } else if (job == 1) {
        plhs[0] = bytes(kFrameRows, kFrameColumns, kColourPlanes);
        plhs[1] = doubles(kFrameRows, kFrameColumns);
    } else {
        plhs[0] = doubles(kFrameRows, kFrameColumns);
        plhs[1] = bytes(kFrameRows, kFrameColumns, kColourPlanes);
    }
}
