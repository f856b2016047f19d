// A Windows test host for playback with no SDK runtime anywhere: loads the
// module and korvanel_replay_core as MATLAB does, from a folder without
// MSRKinectNUI.dll, and checks that the live sensor is reported missing and
// answers nothing, then plays back FOLDER (written by
// write_replay_expected.m with the pairs the module must give in
// EXPECTED: three depth and colour outputs, doubles, then the 20 camera
// values) at the fast pace: every pair exactly, then no frame, the state
// and the camera as the folder gives them.  FOLDER is TOP/J\u00fcrgen-replay,
// named so that only the wide file calls reach it.  Then, played again, a
// link out of the folder put in the place of its second pair's colour
// image after the choice: no frame for that pair, reported, the third pair again; and
// TOP/colon-replay, whose index names an image with a colon (a drive or a
// data stream on Windows), refused saying so.
//   wine_replay.exe MODULE REPLAY_CORE TOP EXPECTED

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame_geometry.h"
#include "load_module.h"
#include "read_doubles.h"
#include "recording_host.h"

namespace {

// The state's numbers: chosen, own recording, ended, live installed, pairs,
// duration, served, timestamp, pace and rows read, as korvanel_replay_core gives them.
constexpr int kStateNumbers = 10;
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
    std::string problem, source;
};

std::string text(const mxArray* bytes) {
    std::string out;
    for (size_t i = 0; i < mxGetNumberOfElements(bytes); ++i) out.push_back(static_cast<char>(mxGetPr(bytes)[i]));
    return out;
}

// A UTF-8 path for the wide file calls.
std::wstring wide(const std::string& path) {
    std::wstring out(path.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &out[0], static_cast<int>(out.size()));
    out.resize(n > 0 ? n - 1 : 0);
    return out;
}

// korvanel_replay_core(folder, fast pace, no loop, from pair 1, ...): true
// if it chose the folder, the host's message in `message` if not.
bool choose(MexFunction core, const std::string& folder, std::string& message) {
    std::vector<double> bytes(folder.begin(), folder.end());
    for (double& b : bytes) b = static_cast<unsigned char>(b);
    const mxArray* inputs[6] = {hostMakeArray(kHostDouble, 1, static_cast<int>(bytes.size()), false, false,
                                              bytes.data(), static_cast<int>(bytes.size())),
                                scalar(1),
                                scalar(0),
                                scalar(1),
                                scalar(0),
                                scalar(5000)};
    hostResetSession();
    const bool chosen = hostCallGateway(core, 0, nullptr, 6, inputs);
    message = chosen ? "" : hostErrorMessage();
    return chosen;
}

State state(MexFunction core) {
    mxArray* plhs[6] = {};
    hostResetSession();
    State s;
    if (!hostCallGateway(core, 6, plhs, 0, nullptr)) return s;
    s.numbers.assign(mxGetPr(plhs[0]), mxGetPr(plhs[0]) + mxGetNumberOfElements(plhs[0]));
    s.model.assign(mxGetPr(plhs[1]), mxGetPr(plhs[1]) + mxGetNumberOfElements(plhs[1]));
    s.problem = text(plhs[3]);
    s.source = text(plhs[5]);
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
          live.numbers.size() == kStateNumbers && live.numbers[0] == 0 && live.numbers[3] == 0 && live.model.empty() &&
              live.source.find("not installed") != std::string::npos);
    std::vector<double> depth, colour;
    check("no SDK, no recording: mode 1 and 2 answer all zeros",
          capture(module, 1, depth, colour) && capture(module, 2, depth, colour) && allZero(depth) && allZero(colour));

    const std::string folder = std::string(argv[3]) + "/J\xc3\xbcrgen-replay";  // as korvanel_replay passes it: UTF-8
    std::string message;
    check("the folder is chosen " + message, choose(core, folder, message));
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
          played.numbers.size() == kStateNumbers && played.numbers[0] == 1 && played.numbers[2] == 1 && played.numbers[4] == 3 &&
              played.numbers[6] == 3 && std::equal(played.model.begin(), played.model.end(), model) &&
              played.model.size() == kModelValues);

    // The link moved in is a Unix link under Wine, which the handle's final
    // path follows as a reparse point's would be.
    check("played again " + message, choose(core, folder, message));
    const double* first = expected.data();
    bool firstSame = capture(module, 1, depth, colour) && capture(module, 2, depth, colour) &&
                     std::equal(depth.begin(), depth.end(), first);
    const bool moved = MoveFileExW(wide(folder + "/rgb/second").c_str(), wide(folder + "/stale").c_str(), 0) != 0 &&
                       MoveFileExW(wide(folder + "/rgb/later").c_str(), wide(folder + "/rgb/second").c_str(), 0) != 0;
    const bool none = capture(module, 2, depth, colour) && allZero(depth) && allZero(colour);
    const State refused = state(core);
    const double* third = expected.data() + 2 * (kFramePixels + kColourSamples);
    const bool thirdSame = capture(module, 2, depth, colour) && std::equal(depth.begin(), depth.end(), third);
    check("pair 2's image a link out of the folder after the choice: no frame, reported (" + refused.problem +
              "), pair 3 next",
          firstSame && moved && none && refused.problem.find("outside") != std::string::npos && thirdSame);

    const bool colonChosen = choose(core, std::string(argv[3]) + "/colon-replay", message);
    check("an index path with a colon refused saying so (" + message + ")",
          !colonChosen && message.find("colon") != std::string::npos);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
