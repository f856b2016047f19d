// korvanel_record's compiled core, a module of its own beside korvanel:
//   korvanel_record_core(folder, stamp, colour, depthOnColour)
// with folder the recording's folder as UTF-8 bytes held in doubles (the
// host's text calls are not among those the modules use), stamp the
// capture time in seconds, colour as korvanel(2) returns it and
// depthOnColour as korvanel_align returns it.  Check, write, return.

#include <stdint.h>

#include <string>

#include "frame_geometry.h"
#include "mex_api.h"
#include "recording.h"

namespace {

constexpr int kInputCount = 4;
constexpr size_t kLongestFolder = 4096;

bool isRealDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)plhs;
    if (nlhs != 0 || nrhs != kInputCount || !isRealDouble(prhs[0]) || !isRealDouble(prhs[1]) ||
        !isRealDouble(prhs[2]) || !isRealDouble(prhs[3]) || mxGetNumberOfElements(prhs[0]) == 0 ||
        mxGetNumberOfElements(prhs[0]) > kLongestFolder || mxGetNumberOfElements(prhs[1]) != 1 ||
        mxGetNumberOfElements(prhs[2]) != static_cast<size_t>(kColourSamples) ||
        mxGetNumberOfElements(prhs[3]) != static_cast<size_t>(kFramePixels)) {
        mexErrMsgIdAndTxt("Korvanel:record", "korvanel_record_core(folder, stamp, colour, depthOnColour) is called by "
                                             "korvanel_record; use that instead");
    }
    std::string folder;
    const double* bytes = mxGetPr(prhs[0]);
    for (size_t i = 0; i < mxGetNumberOfElements(prhs[0]); ++i) {
        if (!(bytes[i] >= 1 && bytes[i] <= 255)) {
            mexErrMsgIdAndTxt("Korvanel:record", "korvanel_record_core: the folder must be UTF-8 bytes 1..255");
        }
        folder += static_cast<char>(static_cast<uint8_t>(bytes[i]));
    }
    char reason[512];
    if (!recordFramePair(folder.c_str(), *mxGetPr(prhs[1]), mxGetPr(prhs[2]), mxGetPr(prhs[3]), reason,
                         sizeof reason)) {
        mexErrMsgIdAndTxt("Korvanel:record", "%s", reason);
    }
}
