// korvanel_record_core, called by korvanel_record and korvanel_fuse with
// checked arguments:
//   korvanel_record_core(folder, stamp, depth, colour, model)
// folder the recording's folder as UTF-8 bytes held in doubles (the host's
// text calls are not among those the modules use), stamp the capture time
// in seconds, depth and colour as korvanel(2) returns them, model the camera
// model's flat values.  Writes the pair (see recording.h) or raises
// Korvanel:record saying why.  A scan that records as it goes writes on a
// thread of the core's own:
//   korvanel_record_core(folder, model)          starts the writer (one at
//       a time in the process)
//   korvanel_record_core(stamp, depth, colour)   queues a pair, returning
//       at once unless the writer's queue is full
//   written = korvanel_record_core()             writes what is queued and
//       stops the writer: the pairs it wrote (0 with no writer)
// each raising Korvanel:record with the reason once a pair could not be
// written.  The writer is stopped (its queue written) as the module is
// cleared.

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
RecordingWriter* writer = nullptr;  // the scan's, between its calls

void stopAtExit() {
    long long written = 0;
    stopRecordingWriter(writer, written, reason, sizeof reason);
    writer = nullptr;
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    mexAtExit(stopAtExit);
    const double* depth = nullptr;
    const double* colour = nullptr;
    CameraModel model;
    if (nrhs == 2 && nlhs == 0 && utf8NameInput(prhs[0], folder, kLongestFolder) && cameraModelInput(prhs[1], model)) {
        if (writer != nullptr) raiseHelperError("Korvanel:record", "a recording is being written already");
        writer = startRecordingWriter(folder, model, systemFileCalls());
        if (writer == nullptr) raiseHelperError("Korvanel:record", "memory ran short for the recording's writer");
        return;
    }
    if (nrhs == 3 && nlhs == 0 && isRealDouble(prhs[0]) && mxGetNumberOfElements(prhs[0]) == 1 &&
        frameInput(prhs[1], kFramePixels, false, depth) && frameInput(prhs[2], kColourSamples, false, colour)) {
        if (writer == nullptr) raiseHelperError("Korvanel:record", "no recording is being written");
        if (!queueFramePair(writer, *mxGetPr(prhs[0]), depth, colour, reason, sizeof reason)) {
            // The writer is done with: what it wrote stays, listed.
            stopAtExit();
            raiseHelperError("Korvanel:record", reason);
        }
        return;
    }
    if (nrhs == 0 && nlhs <= 1) {
        long long written = 0;
        const bool ok = stopRecordingWriter(writer, written, reason, sizeof reason);
        writer = nullptr;
        if (!ok) raiseHelperError("Korvanel:record", reason);
        plhs[0] = mxCreateDoubleMatrix_700(1, 1, KORVANEL_MX_REAL);
        *mxGetPr(plhs[0]) = static_cast<double>(written);
        return;
    }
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
