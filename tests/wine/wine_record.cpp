// A Windows test host for korvanel_record_core: loads the module as MATLAB
// does and records two frame pairs into FOLDER (made fresh: rgb/, depth/
// and the three index files), then the second pair's time again, which
// must be refused with the recording left as it was; writes the inputs it
// used to FOLDER/inputs.bin (doubles: colour, then depth on colour) for the
// Octave check that reads the PNG files back.
//   wine_record.exe MODULE FOLDER

#include <direct.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame_geometry.h"
#include "load_module.h"
#include "recording_host.h"

namespace {

const char* const kIndexes[3] = {"rgb.txt", "depth.txt", "associations.txt"};

std::string readFile(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "(missing)";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

bool call(MexFunction fn, const std::string& folder, double stamp, const std::vector<double>& colour,
          const std::vector<double>& depthOnColour) {
    std::vector<double> bytes(folder.begin(), folder.end());
    const mxArray* prhs[4] = {
        hostMakeArray(kHostDouble, 1, static_cast<int>(bytes.size()), false, false, bytes.data(), static_cast<int>(bytes.size())),
        hostMakeArray(kHostDouble, 1, 1, false, false, &stamp, 1),
        hostMakeArray(kHostDouble, kFrameRows, kFrameColumns * kColourPlanes, false, false, colour.data(), kColourSamples),
        hostMakeArray(kHostDouble, kFrameRows, kFrameColumns, false, false, depthOnColour.data(), kFramePixels)};
    hostResetSession();
    return hostCallGateway(fn, 0, nullptr, 4, prhs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE FOLDER\n", argv[0]);
        return 2;
    }
    const MexFunction fn = loadMexFunction(argv[1]);
    if (fn == nullptr) return 2;
    const std::string folder = argv[2];
    _mkdir(folder.c_str());
    _mkdir((folder + "/rgb").c_str());
    _mkdir((folder + "/depth").c_str());
    for (const char* index : kIndexes) fclose(fopen((folder + "/" + index).c_str(), "wb"));

    // Samples off the whole numbers and outside 0..255; depth with fractions,
    // holes and readings past 13 m (the 16-bit limit at 5 units a mm).
    std::vector<double> colour(kColourSamples), depth(kFramePixels);
    const double odd[] = {-3, 0.5, 1.5, 254.5, 254.7, 300};
    for (int k = 0; k < kColourSamples; ++k) colour[k] = k % 97 == 0 ? odd[(k / 97) % 6] : (k * 7) % 256;
    for (int k = 0; k < kFramePixels; ++k) depth[k] = k % 31 == 0 ? 0 : (k % 53 == 0 ? 20000 : 500 + (k % 3000) * 1.1);

    int failed = 0;
    auto check = [&](const char* name, bool ok) {
        printf("%s %s\n", ok ? "ok  " : "FAIL", name);
        failed += !ok;
    };
    check("the first pair is written", call(fn, folder, 1000.5, colour, depth));
    check("the second pair is written", call(fn, folder, 1000.533333, colour, depth));
    std::string before[3];
    for (int k = 0; k < 3; ++k) before[k] = readFile(folder + "/" + kIndexes[k]);
    check("a pair at a time already recorded is refused", !call(fn, folder, 1000.533333, colour, depth) &&
                                                           strcmp(hostErrorIdentifier(), "Korvanel:record") == 0);
    bool unchanged = true;
    for (int k = 0; k < 3; ++k) unchanged &= readFile(folder + "/" + kIndexes[k]) == before[k];
    check("the refused pair leaves the index files as they were", unchanged);
    check("rgb.txt lists both pairs",
          before[0] == "1000.500000 rgb/1000.500000.png\n1000.533333 rgb/1000.533333.png\n");
    check("associations.txt pairs them",
          before[2].find("1000.533333 rgb/1000.533333.png 1000.533333 depth/1000.533333.png\n") != std::string::npos);
    check("no partial file left", readFile(folder + "/rgb/1000.533333.png.part") == "(missing)" &&
                                      readFile(folder + "/depth/1000.533333.png.part") == "(missing)");

    FILE* inputs = fopen((folder + "/inputs.bin").c_str(), "wb");
    fwrite(colour.data(), sizeof(double), colour.size(), inputs);
    fwrite(depth.data(), sizeof(double), depth.size(), inputs);
    fclose(inputs);
    printf("%d passed, %d failed\n", 7 - failed, failed);
    return failed == 0 ? 0 : 1;
}
