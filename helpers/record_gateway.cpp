// korvanel_record_core, called by korvanel_record with checked arguments:
//   korvanel_record_core(folder, stamp, depth, colour, model)
// folder the recording's folder as UTF-8 bytes held in doubles (the host's
// text calls are not among those the modules use), stamp the capture time
// in seconds, depth and colour as korvanel(2) returns them, model the camera
// model's flat values.  Writes the pair (see recording.h) or raises
// Korvanel:record saying why.

#include <stdint.h>

#include "io/file_calls.h"
#include "geometry/frame_grid.h"
#include "gateway_inputs.h"
#include "io/recording.h"

namespace {

constexpr size_t kLongestFolder = 4096;
const char* const kUsage =
    "korvanel_record_core(folder, stamp, depth, colour, model) is called by korvanel_record; use that instead";

PointCloudScratch scratch;        // the host's calls come one at a time
char folder[kLongestFolder + 1];  // plain buffers: nothing to destroy when the host unwinds
char reason[kLongestFolder + 256];

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)plhs;
    const double* depth = nullptr;
    const double* colour = nullptr;
    CameraModel model;
    if (nlhs != 0 || nrhs != 5 || !utf8NameInput(prhs[0], folder, kLongestFolder) || !isRealDouble(prhs[1]) ||
        mxGetNumberOfElements(prhs[1]) != 1 || !frameInput(prhs[2], kFramePixels, false, depth) ||
        !frameInput(prhs[3], kColourSamples, false, colour) || !cameraModelInput(prhs[4], model)) {
        raiseHelperError("Korvanel:record", kUsage);
    }
    if (!recordFramePair(folder, *mxGetPr(prhs[1]), depth, colour, model, scratch, systemFileCalls(), reason,
                         sizeof reason)) {
        raiseHelperError("Korvanel:record", reason);
    }
}
