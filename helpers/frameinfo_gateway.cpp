// korvanel_frameinfo_core, called by korvanel_frame_info, korvanel_tilt and
// korvanel_led with checked arguments:
//   [numbers, noMotor, noLed] = korvanel_frameinfo_core()
//       the runtime's notes of the last capture (sensor_state_api.h):
//       numbers are captured, hasMotor, hasLed, hostTime, the accelerometer
//       (3), tilt, then for depth and colour each taken, fresh, timestamp,
//       frameNumber and dropped; the texts why there is no motor or LED,
//       UTF-8 bytes as doubles;
//   reached = korvanel_frameinfo_core(1, degrees) turns the motor, or
//       raises Korvanel:tilt saying why not;
//   korvanel_frameinfo_core(2, state) sets the LED, or raises Korvanel:led.
// The notes live in the sensor runtime's library, which this module and
// korvanel share.  Not locked: once korvanel and this are cleared, the
// runtime goes with them and its notes with it.

#include <string.h>

#include "gateway_inputs.h"
#include "sensor_state_api.h"

namespace {

constexpr int kStateNumbers = 18;
constexpr double kTiltCall = 1;
constexpr double kLedCall = 2;
const char* const kUsage =
    "korvanel_frameinfo_core is called by korvanel_frame_info, korvanel_tilt and korvanel_led; use those instead";

// Plain buffers: nothing to destroy when the host unwinds.
KorvanelSensorState state;
char reason[KORVANEL_STATE_TEXT];

mxArray* textRow(const char* text) {
    const size_t n = strlen(text);
    mxArray* a = mxCreateDoubleMatrix_700(1, static_cast<int>(n), KORVANEL_MX_REAL);
    double* out = mxGetPr(a);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
    return a;
}

mxArray* stateRow() {
    mxArray* a = mxCreateDoubleMatrix_700(1, kStateNumbers, KORVANEL_MX_REAL);
    double* out = mxGetPr(a);
    const double head[8] = {double(state.captured), double(state.hasMotor), double(state.hasLed), state.hostTime,
                            state.accelerometer[0], state.accelerometer[1], state.accelerometer[2], state.tilt};
    memcpy(out, head, sizeof head);
    for (int k = 0; k < 2; ++k) {
        const KorvanelStreamState& s = state.stream[k];
        const double stream[5] = {s.taken, s.fresh, s.timestamp, s.frameNumber, s.dropped};
        memcpy(out + 8 + 5 * k, stream, sizeof stream);
    }
    return a;
}

bool scalarInput(const mxArray* a, double& value) {
    if (!isRealDouble(a) || mxGetNumberOfElements(a) != 1) return false;
    value = *mxGetPr(a);
    return true;
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs == 0) {
        if (nlhs > 3) raiseHelperError("Korvanel:frameInfo", kUsage);
        KorvanelGetSensorState(&state);
        plhs[0] = stateRow();
        if (nlhs > 1) plhs[1] = textRow(state.noMotor);
        if (nlhs > 2) plhs[2] = textRow(state.noLed);
        return;
    }
    double call, value;
    if (nrhs != 2 || !scalarInput(prhs[0], call) || !scalarInput(prhs[1], value) ||
        !(call == kTiltCall || call == kLedCall)) {
        raiseHelperError("Korvanel:frameInfo", kUsage);
    }
    if (call == kTiltCall) {
        if (nlhs > 1) raiseHelperError("Korvanel:tilt", kUsage);
        double reached = 0;
        if (KorvanelSetTilt(value, &reached, reason, sizeof reason) < 0) raiseHelperError("Korvanel:tilt", reason);
        plhs[0] = mxCreateDoubleMatrix_700(1, 1, KORVANEL_MX_REAL);
        *mxGetPr(plhs[0]) = reached;
        return;
    }
    if (nlhs != 0) raiseHelperError("Korvanel:led", kUsage);
    // Whole codes only: anything else is no state (and no cast of a NaN).
    const int32_t led = value >= 0 && value <= 255 && value == static_cast<int32_t>(value) ? static_cast<int32_t>(value) : -1;
    if (KorvanelSetLed(led, reason, sizeof reason) < 0) raiseHelperError("Korvanel:led", reason);
}
