// A Windows test host for korvanel_record_core: loads the module as MATLAB
// does and records two frame pairs into FOLDER/J\u00fcrgen-recording (a
// name outside every ANSI code page's ASCII, made fresh with rgb/, depth/,
// sensor-depth/ and the three index files), then the second pair's time
// again, which must be refused with the recording left as it was; then
// six more through the core's writer thread (more than its queue holds),
// which must all be listed, in order, once it stops; writes
// the inputs it used to FOLDER/inputs.bin (doubles: depth, colour, the 20
// model values) for the Octave check that reads the PNG files back.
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

const wchar_t* const kRecording = L"J\u00fcrgen-recording";
const char* const kRecordingUtf8 = "J\xc3\xbcrgen-recording";
const double kModel[20] = {571.26, 571.26, 319.5, 239.5, 531.15, 531.15, 319.5, 239.5,
                           1, 0, 0, 0, 1, 0, 0, 0, 1, -0.025, 0, 0};

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string readFile(const std::wstring& path) {
    std::string text;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return "(missing)";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

bool call(MexFunction fn, const std::string& folder, double stamp, const std::vector<double>& depth,
          const std::vector<double>& colour) {
    std::vector<double> bytes;
    for (unsigned char b : folder) bytes.push_back(b);
    const mxArray* prhs[5] = {
        hostMakeArray(kHostDouble, 1, static_cast<int>(bytes.size()), false, false, bytes.data(), static_cast<int>(bytes.size())),
        hostMakeArray(kHostDouble, 1, 1, false, false, &stamp, 1),
        hostMakeArray(kHostDouble, kFrameRows, kFrameColumns, false, false, depth.data(), kFramePixels),
        hostMakeArray(kHostDouble, kFrameRows, kFrameColumns * kColourPlanes, false, false, colour.data(), kColourSamples),
        hostMakeArray(kHostDouble, 1, 20, false, false, kModel, 20)};
    hostResetSession();
    return hostCallGateway(fn, 0, nullptr, 5, prhs);
}

// The writer's forms: start (folder, model), queue (stamp, depth, colour),
// stop () giving the pairs written in `written`.
bool startWriter(MexFunction fn, const std::string& folder) {
    std::vector<double> bytes;
    for (unsigned char b : folder) bytes.push_back(b);
    const mxArray* prhs[2] = {
        hostMakeArray(kHostDouble, 1, static_cast<int>(bytes.size()), false, false, bytes.data(), static_cast<int>(bytes.size())),
        hostMakeArray(kHostDouble, 1, 20, false, false, kModel, 20)};
    hostResetSession();
    return hostCallGateway(fn, 0, nullptr, 2, prhs);
}

bool queuePair(MexFunction fn, double stamp, const std::vector<double>& depth, const std::vector<double>& colour) {
    const mxArray* prhs[3] = {
        hostMakeArray(kHostDouble, 1, 1, false, false, &stamp, 1),
        hostMakeArray(kHostDouble, kFrameRows, kFrameColumns, false, false, depth.data(), kFramePixels),
        hostMakeArray(kHostDouble, kFrameRows, kFrameColumns * kColourPlanes, false, false, colour.data(), kColourSamples)};
    hostResetSession();
    return hostCallGateway(fn, 0, nullptr, 3, prhs);
}

bool stopWriter(MexFunction fn, double& written) {
    mxArray* plhs[1] = {nullptr};
    hostResetSession();
    if (!hostCallGateway(fn, 1, plhs, 0, nullptr) || plhs[0] == nullptr) return false;
    written = mxGetPr(plhs[0])[0];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE FOLDER\n", argv[0]);
        return 2;
    }
    const MexFunction fn = loadMexFunction(argv[1]);
    if (fn == nullptr) return 2;
    const std::string top = argv[2];
    const std::string folder = top + "/" + kRecordingUtf8;  // as korvanel_record passes it: UTF-8
    const std::wstring wfolder = wide(top) + L"/" + kRecording;
    _wmkdir(wide(top).c_str());
    _wmkdir(wfolder.c_str());
    for (const wchar_t* sub : {L"/rgb", L"/depth", L"/sensor-depth"}) _wmkdir((wfolder + sub).c_str());
    for (const char* index : kIndexes) fclose(_wfopen((wfolder + L"/" + wide(index)).c_str(), L"wb"));

    // Samples off the whole numbers and outside 0..255; depth readings
    // across the module's 12 bits, with holes.
    std::vector<double> colour(kColourSamples), depth(kFramePixels);
    const double odd[] = {-3, 0.5, 1.5, 254.5, 254.7, 300};
    for (int k = 0; k < kColourSamples; ++k) colour[k] = k % 97 == 0 ? odd[(k / 97) % 6] : (k * 7) % 256;
    for (int k = 0; k < kFramePixels; ++k) depth[k] = k % 31 == 0 ? 0 : 500 + (k * 7) % 3596;

    int failed = 0;
    auto check = [&](const char* name, bool ok) {
        printf("%s %s\n", ok ? "ok  " : "FAIL", name);
        failed += !ok;
    };
    check("the first pair is written", call(fn, folder, 1000.5, depth, colour));
    check("the second pair is written", call(fn, folder, 1000.533333, depth, colour));
    std::string before[3];
    for (int k = 0; k < 3; ++k) before[k] = readFile(wfolder + L"/" + wide(kIndexes[k]));
    check("a pair at a time already recorded is refused", !call(fn, folder, 1000.533333, depth, colour) &&
                                                           strcmp(hostErrorIdentifier(), "Korvanel:record") == 0);
    bool unchanged = true;
    for (int k = 0; k < 3; ++k) unchanged &= readFile(wfolder + L"/" + wide(kIndexes[k])) == before[k];
    check("the refused pair leaves the index files as they were", unchanged);
    check("rgb.txt lists both pairs",
          before[0] == "1000.500000 rgb/1000.500000.png\n1000.533333 rgb/1000.533333.png\n");
    check("associations.txt pairs them",
          before[2].find("1000.533333 rgb/1000.533333.png 1000.533333 depth/1000.533333.png\n") != std::string::npos);
    check("no partial file left", readFile(wfolder + L"/rgb/1000.533333.png.part") == "(missing)" &&
                                      readFile(wfolder + L"/depth/1000.533333.png.part") == "(missing)" &&
                                      readFile(wfolder + L"/sensor-depth/1000.533333.png.part") == "(missing)");

    bool queued = startWriter(fn, folder);
    std::string listed = before[0];
    for (int k = 1; k <= 6 && queued; ++k) {
        char line[128];
        snprintf(line, sizeof line, "%.6f rgb/%.6f.png\n", 1001 + k / 30.0, 1001 + k / 30.0);
        listed += line;
        queued = queuePair(fn, 1001 + k / 30.0, depth, colour);
    }
    double written = -1;
    check("six pairs queued to the writer thread are written, in order, as it stops",
          queued && stopWriter(fn, written) && written == 6 && readFile(wfolder + L"/rgb.txt") == listed);

    FILE* inputs = fopen((top + "/inputs.bin").c_str(), "wb");
    fwrite(depth.data(), sizeof(double), depth.size(), inputs);
    fwrite(colour.data(), sizeof(double), colour.size(), inputs);
    fwrite(kModel, sizeof(double), 20, inputs);
    fclose(inputs);
    printf("%d passed, %d failed\n", 8 - failed, failed);
    return failed == 0 ? 0 : 1;
}
