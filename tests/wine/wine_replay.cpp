// A Windows test host for playback with no SDK runtime anywhere: loads the
// module and korvanel_replay_core as MATLAB does, from a folder without
// MSRKinectNUI.dll, and checks that the live sensor is reported missing and
// answers nothing, then plays back FOLDER (written by
// write_replay_expected.m with the pairs the module must give in
// EXPECTED: three depth and colour outputs, doubles, then the 20 camera
// values) at the fast pace: every pair exactly, then no frame, the state
// and the camera as the folder gives them.  FOLDER is TOP/J\u00fcrgen-replay,
// named so that only the wide file calls reach it.
//   wine_replay.exe MODULE REPLAY_CORE TOP EXPECTED

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame_geometry.h"
#include "load_module.h"
#include "read_doubles.h"
#include "recording_host.h"

namespace {

constexpr int kPairs = 3;
constexpr int kModelValues = 20;

mxArray* scalar(double value) { return hostMakeArray(kHostDouble, 1, 1, false, false, &value, 1); }

// korvanel(mode): the two outputs, or false when the call raised.
bool capture(MexFunction module, double mode, std::vector<double>& depth, std::vector<double>& colour) {
    mxArray* plhs[2] = {nullptr, nullptr};
    const mxArray* prhs[1] = {scalar(mode)};
    hostResetSession();
    if (!hostCallGateway(module, 2, plhs, 1, prhs)) return false;
    const double* d = mxGetPr(plhs[0]);
    const double* c = mxGetPr(plhs[1]);
    depth.assign(d, d + kFramePixels);
    colour.assign(c, c + kColourSamples);
    return true;
}

bool allZero(const std::vector<double>& values) {
    for (double v : values) {
        if (v != 0) return false;
    }
    return true;
}

struct State {
    std::vector<double> numbers, model;
    std::string source;
};

State state(MexFunction core) {
    mxArray* plhs[6] = {};
    hostResetSession();
    State s;
    if (!hostCallGateway(core, 6, plhs, 0, nullptr)) return s;
    s.numbers.assign(mxGetPr(plhs[0]), mxGetPr(plhs[0]) + mxGetNumberOfElements(plhs[0]));
    s.model.assign(mxGetPr(plhs[1]), mxGetPr(plhs[1]) + mxGetNumberOfElements(plhs[1]));
    for (size_t i = 0; i < mxGetNumberOfElements(plhs[5]); ++i)
        s.source.push_back(static_cast<char>(mxGetPr(plhs[5])[i]));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s MODULE REPLAY_CORE TOP EXPECTED\n", argv[0]);
        return 2;
    }
    const MexFunction module = loadMexFunction(argv[1]);
    const MexFunction core = loadMexFunction(argv[2]);
    std::vector<double> expected;
    if (module == nullptr || core == nullptr || !readDoubles(argv[4], expected) ||
        expected.size() != kPairs * (kFramePixels + kColourSamples) + kModelValues) {
        fprintf(stderr, "cannot load the modules or read %s\n", argv[4]);
        return 2;
    }
    int failed = 0, passed = 0;
    auto check = [&](const std::string& name, bool ok) {
        printf("%s %s\n", ok ? "ok  " : "FAIL", name.c_str());
        (ok ? passed : failed) += 1;
    };

    State live = state(core);
    check("no SDK: the live sensor is reported missing (" + live.source + ")",
          live.numbers.size() == 9 && live.numbers[0] == 0 && live.numbers[3] == 0 && live.model.empty() &&
              live.source.find("not installed") != std::string::npos);
    std::vector<double> depth, colour;
    check("no SDK, no recording: mode 1 and 2 answer all zeros",
          capture(module, 1, depth, colour) && capture(module, 2, depth, colour) && allZero(depth) && allZero(colour));

    std::vector<double> bytes;
    const std::string folder = std::string(argv[3]) + "/J\xc3\xbcrgen-replay";  // as korvanel_replay passes it: UTF-8
    for (unsigned char b : folder) bytes.push_back(b);
    const mxArray* choose[6] = {hostMakeArray(kHostDouble, 1, static_cast<int>(bytes.size()), false, false,
                                              bytes.data(), static_cast<int>(bytes.size())),
                                scalar(1),
                                scalar(0),
                                scalar(1),
                                scalar(0),
                                scalar(5000)};
    hostResetSession();
    check(std::string("the folder is chosen ") + hostErrorMessage(), hostCallGateway(core, 0, nullptr, 6, choose));
    bool same = capture(module, 1, depth, colour);
    for (int k = 0; k < kPairs; ++k) {
        const double* d = expected.data() + k * (kFramePixels + kColourSamples);
        same = same && capture(module, 2, depth, colour) && std::equal(depth.begin(), depth.end(), d) &&
               std::equal(colour.begin(), colour.end(), d + kFramePixels);
    }
    check("its three pairs, exactly", same);
    check("then no frame", capture(module, 2, depth, colour) && allZero(depth) && allZero(colour));
    State played = state(core);
    const double* model = expected.data() + kPairs * (kFramePixels + kColourSamples);
    check("the state: three pairs served, ended; the folder's camera",
          played.numbers.size() == 9 && played.numbers[0] == 1 && played.numbers[2] == 1 && played.numbers[4] == 3 &&
              played.numbers[6] == 3 && std::equal(played.model.begin(), played.model.end(), model) &&
              played.model.size() == kModelValues);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
