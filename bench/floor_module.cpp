// The host's own floor for a capture call: an extension module that only
// creates the same two zero-filled output arrays and returns.  Built a
// second time with KORVANEL_FLOOR_WRITES, it also writes every output double
// once (memset), which is the least any module that fills them must spend.

#include <string.h>

#include "frame_geometry.h"
#include "mex_api.h"

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = mxCreateDoubleMatrix_700(kFrameRows, kFrameColumns, KORVANEL_MX_REAL);
    const int colourDimensions[3] = {kFrameRows, kFrameColumns, kColourPlanes};
    plhs[1] = mxCreateNumericArray_700(3, colourDimensions, KORVANEL_MX_DOUBLE_CLASS, KORVANEL_MX_REAL);
#ifdef KORVANEL_FLOOR_WRITES
    memset(mxGetPr(plhs[0]), 0, sizeof(double) * kFramePixels);
    memset(mxGetPr(plhs[1]), 0, sizeof(double) * kColourSamples);
#endif
}
