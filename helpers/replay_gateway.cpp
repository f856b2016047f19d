// korvanel_replay_core, called by korvanel_replay and korvanel_calibration
// with checked arguments:
//   korvanel_replay_core(folder, pace, loop, startPair, startTime, depthScale)
//       chooses the recording in folder (UTF-8 bytes held in doubles) for the
//       next korvanel(1), or raises Korvanel:replay saying why not;
//   korvanel_replay_core([]) chooses the live sensor;
//   [numbers, model, folder, problem, problemFile, source] = korvanel_replay_core()
//       gives the playback's state (replay_api.h): numbers are chosen,
//       ownRecording, ended, liveInstalled, pairs, duration, served,
//       timestamp, pace and rowsRead (seconds the frames' rows take to read:
//       the recording's, else the live sensor's); model the camera model's values ([] for the live sensor);
//       the texts UTF-8 bytes as doubles.
// The choice lives in the sensor runtime's library, which this module and
// korvanel share; both stay loaded once used, so that it survives
// `clear all`.

#include <stdio.h>
#include <string.h>

#include "gateway_inputs.h"
#include "replay_api.h"

namespace {

constexpr size_t kLongestFolder = 4096;
constexpr int kStateNumbers = 10;
const char* const kUsage =
    "korvanel_replay_core is called by korvanel_replay and korvanel_calibration; use korvanel_replay instead";

// Plain buffers: nothing to destroy when the host unwinds.
char folder[kLongestFolder + 1];
char reason[KORVANEL_REPLAY_TEXT + kLongestFolder];
KorvanelReplayState state;

bool scalarInput(const mxArray* a, double& value) {
    if (!isRealDouble(a) || mxGetNumberOfElements(a) != 1) return false;
    value = *mxGetPr(a);
    return true;
}

mxArray* row(const double* values, size_t n) {
    mxArray* a = mxCreateDoubleMatrix_700(1, static_cast<int>(n), KORVANEL_MX_REAL);
    double* out = mxGetPr(a);
    for (size_t i = 0; i < n; ++i) out[i] = values[i];
    return a;
}

mxArray* textRow(const char* text) {
    const size_t n = strlen(text);
    mxArray* a = mxCreateDoubleMatrix_700(1, static_cast<int>(n), KORVANEL_MX_REAL);
    double* out = mxGetPr(a);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
    return a;
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    mexLock();
    if (nrhs == 0) {
        if (nlhs > 6) raiseHelperError("Korvanel:replay", kUsage);
        KorvanelGetReplayState(&state);
        const double numbers[kStateNumbers] = {double(state.chosen), double(state.ownRecording),
                                               double(state.ended),  double(state.liveInstalled),
                                               state.pairs,          state.duration,
                                               state.served,         state.timestamp,
                                               double(state.pace),   state.rowsRead};
        mxArray* outputs[6] = {row(numbers, kStateNumbers), row(state.model, state.chosen ? 20 : 0),
                               textRow(state.folder),       textRow(state.problem),
                               textRow(state.problemFile),  textRow(state.source)};
        for (int k = 0; k < 6; ++k) {
            if (k < (nlhs > 0 ? nlhs : 1)) plhs[k] = outputs[k];
        }
        return;
    }
    KorvanelReplayChoice choice = {nullptr, KORVANEL_PACE_RECORDED, 0, 1, 0, 5000};
    if (nlhs != 0) raiseHelperError("Korvanel:replay", kUsage);
    if (nrhs == 1 && isRealDouble(prhs[0]) && mxGetNumberOfElements(prhs[0]) == 0) {
        KorvanelChooseReplay(&choice, reason, sizeof reason);
        return;
    }
    // A folder too long is the caller's own mistake, not a wrong call:
    // say so.
    if (nrhs == 6 && isRealDouble(prhs[0]) && mxGetNumberOfElements(prhs[0]) > kLongestFolder) {
        snprintf(reason, sizeof reason, "its path is %zu bytes long in UTF-8, past the %zu playback takes",
                 mxGetNumberOfElements(prhs[0]), kLongestFolder);
        raiseHelperError("Korvanel:replay", reason);
    }
    double pace, loop, startPair;
    if (nrhs != 6 || !utf8NameInput(prhs[0], folder, kLongestFolder) || !scalarInput(prhs[1], pace) ||
        !scalarInput(prhs[2], loop) || !scalarInput(prhs[3], startPair) || !scalarInput(prhs[4], choice.startTime) ||
        !scalarInput(prhs[5], choice.depthUnitsPerMetre) || !(pace >= 0 && pace <= 2) ||
        !(startPair >= 0 && startPair < 2147483647.0)) {
        raiseHelperError("Korvanel:replay", kUsage);
    }
    choice.folder = folder;
    choice.pace = static_cast<int32_t>(pace);
    choice.loop = loop != 0;
    choice.startPair = static_cast<int32_t>(startPair);
    if (KorvanelChooseReplay(&choice, reason, sizeof reason) < 0) raiseHelperError("Korvanel:replay", reason);
}
