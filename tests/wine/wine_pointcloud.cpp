// A Windows test host for the helpers' frame cores (korvanel_pointcloud_core,
// korvanel_align_core, korvanel_images_core): loads the modules as MATLAB
// does, feeds them each case file (inputs and the outputs the Octave code
// gives for them, written by write_pointcloud_cases.m) and compares every
// output exactly; then checks the point-cloud core's bad calls.
//   wine_pointcloud.exe POINTCLOUD_CORE ALIGN_CORE IMAGES_CORE CASE_FILE...
// A case file is doubles: the depth output, the colour sample count (0 or
// a whole frame) and samples, the 20 model values, the point count N, then
// xyz (3N), rgb (3N), pixel (N) and seen (N); with colour, then colour on
// depth, depth on colour, the upright depth image and the upright colour
// image (the align and the images cores).

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame_geometry.h"
#include "load_module.h"
#include "read_doubles.h"
#include "recording_host.h"

namespace {

constexpr int kModelValues = 20;

mxArray* input(const std::vector<double>& values, int rows) {
    const int columns = values.empty() ? 0 : static_cast<int>(values.size()) / rows;
    return hostMakeArray(kHostDouble, values.empty() ? 0 : rows, columns, false, false, values.data(),
                         static_cast<int>(values.size()));
}

template <typename T>
bool sameAs(const mxArray* a, const std::vector<double>& expected) {
    const T* data = static_cast<const T*>(mxGetData(a));
    if (mxGetNumberOfElements(a) != expected.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (static_cast<double>(data[i]) != expected[i]) return false;
    }
    return true;
}

struct Cores {
    MexFunction pointcloud, align, images;
};

std::vector<std::string> runCase(const Cores& cores, const char* path) {
    const MexFunction fn = cores.pointcloud;
    Reader r;
    if (!readDoubles(path, r.values)) return {"cannot read the case file"};
    std::vector<double> depth, colourCount, colour, model, count, xyz, rgb, pixel, seen;
    if (!r.take(kFramePixels, depth) || !r.take(1, colourCount) ||
        !r.take(static_cast<size_t>(colourCount[0]), colour) || !r.take(kModelValues, model) ||
        !r.take(1, count)) {
        return {"case file too short"};
    }
    const size_t n = static_cast<size_t>(count[0]);
    if (!r.take(3 * n, xyz) || !r.take(3 * n, rgb) || !r.take(n, pixel) || !r.take(n, seen)) {
        return {"case file too short"};
    }
    const mxArray* prhs[3] = {input(depth, kFrameRows), input(colour, kFrameRows), input(model, 1)};
    mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
    hostResetSession();
    if (!hostCallGateway(fn, 4, plhs, 3, prhs)) return {std::string("raised ") + hostErrorIdentifier()};
    std::vector<std::string> failures;
    if (hostClassId(plhs[1]) != kHostUint8 || hostClassId(plhs[3]) != kHostUint8) failures.push_back("rgb or seen not uint8");
    if (!sameAs<double>(plhs[0], xyz)) failures.push_back("xyz differs");
    if (!sameAs<uint8_t>(plhs[1], rgb)) failures.push_back("rgb differs");
    if (!sameAs<double>(plhs[2], pixel)) failures.push_back("pixel differs");
    if (!sameAs<uint8_t>(plhs[3], seen)) failures.push_back("seen differs");
    if (!colour.empty()) {
        std::vector<double> colourOnDepth, depthOnColour, depthImage, colourImage;
        if (!r.take(kColourSamples, colourOnDepth) || !r.take(kFramePixels, depthOnColour) ||
            !r.take(kFramePixels, depthImage) || !r.take(kColourSamples, colourImage)) {
            return {"case file too short"};
        }
        for (const bool aligning : {true, false}) {
            mxArray* out[2] = {nullptr, nullptr};
            hostResetSession();
            if (!hostCallGateway(aligning ? cores.align : cores.images, 2, out, aligning ? 3 : 2, prhs)) {
                return {std::string(aligning ? "align" : "images") + " core raised " + hostErrorIdentifier()};
            }
            const bool same = aligning ? sameAs<uint8_t>(out[0], colourOnDepth) && sameAs<double>(out[1], depthOnColour)
                                       : sameAs<double>(out[0], depthImage) && sameAs<uint8_t>(out[1], colourImage);
            if (!same) failures.push_back(aligning ? "aligned images differ" : "upright images differ");
        }
    }
    printf("%s: %zu points\n", path, n);
    return failures;
}

// Bad calls never reach the data: each raises Korvanel:pointcloud.
std::vector<std::string> runBadCalls(MexFunction fn) {
    const std::vector<double> depth(kFramePixels, 1000.0), shortDepth(kFramePixels - 1, 1000.0);
    const std::vector<double> colour(kColourSamples - 3, 0.0), model(kModelValues, 1.0), fewValues(kModelValues - 1, 1.0);
    struct Bad { const char* name; int nlhs, nrhs; const mxArray* in[3]; };
    const Bad bad[] = {
        {"three outputs", 3, 3, {input(depth, kFrameRows), input({}, 1), input(model, 1)}},
        {"two inputs", 4, 2, {input(depth, kFrameRows), input({}, 1), nullptr}},
        {"depth one short", 4, 3, {input(shortDepth, 1), input({}, 1), input(model, 1)}},
        {"colour not a frame", 4, 3, {input(depth, kFrameRows), input(colour, 1), input(model, 1)}},
        {"nineteen model values", 4, 3, {input(depth, kFrameRows), input({}, 1), input(fewValues, 1)}},
        {"depth as uint8", 4, 3, {hostMakeArray(kHostUint8, kFrameRows, kFrameColumns, false, false, nullptr, 0),
                                  input({}, 1), input(model, 1)}},
    };
    std::vector<std::string> failures;
    for (const Bad& b : bad) {
        mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
        hostResetSession();
        const mxArray* in[3] = {b.in[0], b.in[1], b.in[2]};
        const bool returned = hostCallGateway(fn, b.nlhs, plhs, b.nrhs, in);
        if (returned || strcmp(hostErrorIdentifier(), "Korvanel:pointcloud") != 0) {
            failures.push_back(std::string(b.name) + ": raised \"" + hostErrorIdentifier() + "\"");
        }
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s POINTCLOUD_CORE ALIGN_CORE IMAGES_CORE CASE_FILE...\n", argv[0]);
        return 2;
    }
    const Cores cores = {loadMexFunction(argv[1]), loadMexFunction(argv[2]), loadMexFunction(argv[3])};
    if (cores.pointcloud == nullptr || cores.align == nullptr || cores.images == nullptr) return 2;
    int failed = 0, total = 0;
    auto report = [&](const char* name, const std::vector<std::string>& failures) {
        for (const std::string& f : failures) printf("FAIL %s: %s\n", name, f.c_str());
        failed += failures.empty() ? 0 : 1;
        ++total;
        hostResetArrays();
    };
    for (int i = 4; i < argc; ++i) report(argv[i], runCase(cores, argv[i]));
    report("bad calls", runBadCalls(cores.pointcloud));
    printf("%d passed, %d failed\n", total - failed, failed);
    return failed == 0 ? 0 : 1;
}
