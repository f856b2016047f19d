// A Windows test host for the synthetic room's and the fusion's cores
// (korvanel_room_core, korvanel_fuse_core): loads them as MATLAB does, runs
// their rows of the helpers' bad-call table, and compares what they make
// with REFERENCE, which scan_reference.cpp wrote from the frames library
// built for Linux in the same run.  Windows' C library may compute sines,
// cosines and logarithms a few units in the last place apart from Linux's,
// so the comparisons allow for that rather than ask for the same bits:
//   wine_scan.exe room ROOM_CORE TABLE REFERENCE
//       the rows, then the reference's check pair rendered by the core:
//       the pose within kPoseTolerance, the depth and the colour within
//       kDepthToleranceMm and kColourTolerance but on at most
//       kRoomPixelsApartShare of the pixels;
//   wine_scan.exe fuse FUSE_CORE ROOM_CORE TABLE REFERENCE
//       the rows, a fusion open (fuse_fixture('open'), finished after the
//       row: a refused call must leave it usable) or finished
//       (fuse_fixture('finished')) made for each that names one; the
//       reference's scan, its frames from the room core, tracked, no frame
//       lost: each mesh's vertices within kMedianVertexDistance of the
//       other's (median of the nearest-neighbour distances) and the face
//       counts within kFaceCountShare; and in 32-bit, a volume beyond
//       the address space refused;
//   wine_scan.exe resume FUSE_CORE REFERENCE SAVED
//       the reference's fusion as Linux saved it (SAVED) carried on by the
//       core: its records as saved, its mesh the reference's to the bit
//       (vertices, faces and colours: the volume's values are copied, and
//       meshing them takes no function of the C library), and saved again
//       by the core, the same bytes as SAVED;
//   wine_scan.exe unload FUSE_CORE REFERENCE
//       the core unloaded as MATLAB's clear mex does with a fusion open
//       and its pair fusing: the function the core gave mexAtExit, then
//       FreeLibrary, back within kUnloadMilliseconds (the fusion's
//       threads joined before the unload, not under the loader lock), and
//       the process's committed memory within kUnloadMemoryShare of the
//       fusion's above where it was before the core was loaded.
// The fusion's handle is passed back as the start returned it, whatever it
// holds, with the pairs taken back from it so far after it, and only the
// first outputs of each form are read.

#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32
#include <windows.h>

#include <psapi.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "case_inputs.h"
#include "frame_geometry.h"
#include "load_module.h"
#include "read_doubles.h"
#include "recording_host.h"

namespace {

constexpr int kModelValues = 20;
constexpr int kVolumeValues = 7;  // voxel, size 3, origin 3
constexpr int kSpecValues = kVolumeValues + kModelValues + 2;  // and the budget and the rows' reading time
constexpr int kPoseValues = 7;

// A few units in the last place of the path's sines and cosines.
constexpr double kPoseTolerance = 1e-9;
// Depth is rounded to the millimetre and colour is a blend of chequer
// colours: a last-place difference moves a sample by one rounding step or
// next to nothing, and may flip a pixel at a surface's edge or grazing
// angle from a reading to none; more than a few such pixels is a fault.
constexpr double kDepthToleranceMm = 1;
constexpr double kColourTolerance = 1e-6;
constexpr double kRoomPixelsApartShare = 0.001;
// The scan: frames that differ in a few pixels move the tracked poses and
// the surface by far less than a millimetre (noise drawn for other frame
// numbers already moves the median by 1.6 mm).
constexpr double kMedianVertexDistance = 0.001;
constexpr double kFaceCountShare = 0.01;

// How long the unload may take, and how much of a fusion's memory may be
// left once it is unloaded (the heap keeps a little of what it freed).
constexpr DWORD kUnloadMilliseconds = 1000;
constexpr double kUnloadMemoryShare = 0.25;

// The table's fixtures of korvanel_fuse_core, over a small volume.
const char* const kOpenFixture = "fuse_fixture('open')";
const char* const kFinishedFixture = "fuse_fixture('finished')";
constexpr double kFixtureVolume[kVolumeValues] = {0.04, 1, 1, 1, -0.5, -0.5, 0};

// A room 24 m a side at 1 cm: the blocks its surfaces could need (6 GB)
// are beyond any 32-bit process's address space (4 GB at most).
constexpr double kBeyond32BitVolume[kVolumeValues] = {0.01, 24, 24, 24, -12, -12, -12};

// What the reference holds (scan_reference.cpp).
struct Reference {
    std::vector<double> spec, seconds;
    std::vector<double> check, depth, colour, pose;  // check: seconds, frame number
    std::vector<double> vertices, faceCount;         // x y z each
    std::vector<double> faces, colours;              // 0-based, three a face; three a vertex
};

bool readReference(const char* path, Reference& r) {
    Reader in;
    std::vector<double> count;
    if (!readDoubles(path, in.values) || !in.take(kSpecValues, r.spec) || !in.take(1, count) ||
        !in.take(static_cast<size_t>(count[0]), r.seconds) || !in.take(2, r.check) || !in.take(kFramePixels, r.depth) ||
        !in.take(kColourSamples, r.colour) || !in.take(kPoseValues, r.pose) || !in.take(1, count) ||
        !in.take(3 * static_cast<size_t>(count[0]), r.vertices) || !in.take(1, r.faceCount) ||
        !in.take(3 * static_cast<size_t>(r.faceCount[0]), r.faces) || !in.take(r.vertices.size(), r.colours) ||
        in.at != in.values.size()) {
        fprintf(stderr, "%s is not a scan reference\n", path);
        return false;
    }
    return true;
}

mxArray* row(const double* values, int n) { return hostMakeArray(kHostDouble, 1, n, false, false, values, n); }

mxArray* scalar(double value) { return row(&value, 1); }

std::vector<double> specFor(const double* volume, const Reference& r) {
    std::vector<double> spec(volume, volume + kVolumeValues);
    spec.insert(spec.end(), r.spec.begin() + kVolumeValues, r.spec.end());
    return spec;
}

// One call; false when it raised.
bool call(MexFunction fn, int nlhs, mxArray** plhs, std::vector<const mxArray*> inputs) {
    hostResetSession();
    return hostCallGateway(fn, nlhs, plhs, static_cast<int>(inputs.size()), inputs.data());
}

// A fusion started on `spec`: its handle, or null when the start raised.
mxArray* startFusion(MexFunction fuse, const std::vector<double>& spec) {
    mxArray* plhs[1] = {nullptr};
    return call(fuse, 1, plhs, {row(spec.data(), static_cast<int>(spec.size()))}) ? plhs[0] : nullptr;
}

// The fusion `handle` names as its calls take it: the handle and the pairs
// taken back from it so far.
mxArray* counted(const mxArray* handle, double pairs) {
    const double values[3] = {mxGetPr(handle)[0], mxGetPr(handle)[1], pairs};
    return row(values, 3);
}

// Finishes a fusion: its vertices and faces (N x 3 and M x 3), or false.
bool finishFusion(MexFunction fuse, const mxArray* handle, mxArray*& vertices, mxArray*& faces) {
    mxArray* plhs[2] = {nullptr, nullptr};
    if (!call(fuse, 2, plhs, {handle})) return false;
    vertices = plhs[0];
    faces = plhs[1];
    return true;
}

// A row of the bad-call table: called with no outputs requested, as the
// Octave tests do, it must raise its identifier with its word in the
// message, having created no array.
std::vector<std::string> runBadCall(MexFunction fn, const CaseRow& r, const CaseFixtures& fixtures) {
    std::vector<const mxArray*> inputs;
    if (r[4] != "-") {
        for (size_t i = 4; i < r.size(); ++i) inputs.push_back(makeInput(r[i], fixtures));
    }
    const int created = hostArraysCreatedByModule();
    mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<std::string> failures;
    if (call(fn, 0, plhs, inputs)) return {"returned instead of raising " + r[2]};
    if (r[2] != hostErrorIdentifier() || strstr(hostErrorMessage(), r[3].c_str()) == nullptr) {
        failures.push_back(std::string("raised \"") + hostErrorIdentifier() + "\" (" + hostErrorMessage() +
                           "), expected " + r[2] + " mentioning \"" + r[3] + "\"");
    }
    if (hostArraysCreatedByModule() != created) failures.push_back("arrays created before the error");
    return failures;
}

bool uses(const CaseRow& r, const char* expression) { return std::find(r.begin() + 4, r.end(), expression) != r.end(); }

std::vector<std::string> runFuseRow(MexFunction fuse, const CaseRow& r, const Reference& ref) {
    const std::vector<double> spec = specFor(kFixtureVolume, ref);
    CaseFixtures fixtures;
    mxArray *vertices = nullptr, *faces = nullptr;
    mxArray* open = uses(r, kOpenFixture) ? startFusion(fuse, spec) : nullptr;
    mxArray* finished = uses(r, kFinishedFixture) ? startFusion(fuse, spec) : nullptr;
    if (open != nullptr) open = counted(open, 0);
    if (finished != nullptr) finished = counted(finished, 0);
    if ((uses(r, kOpenFixture) && open == nullptr) ||
        (uses(r, kFinishedFixture) && (finished == nullptr || !finishFusion(fuse, finished, vertices, faces)))) {
        return {std::string("a fixture's fusion raised ") + hostErrorIdentifier()};
    }
    if (open != nullptr) fixtures[kOpenFixture] = open;
    if (finished != nullptr) fixtures[kFinishedFixture] = finished;
    std::vector<std::string> failures = runBadCall(fuse, r, fixtures);
    if (open != nullptr && (!finishFusion(fuse, open, vertices, faces) || hostDimension(vertices, 0) != 0)) {
        failures.push_back("the open fusion did not finish empty after the refused call");
    }
    return failures;
}

std::vector<std::string> runRows(const char* table, const char* function,
                                 const std::function<std::vector<std::string>(const CaseRow&)>& run) {
    std::vector<std::string> failures;
    int count = 0;
    for (const CaseRow& r : readCaseTable(table)) {
        if (r.size() < 5 || r[1] != function) continue;
        for (const std::string& f : run(r)) failures.push_back(r[0] + ": " + f);
        ++count;
        hostResetArrays();
    }
    printf("%d rows of %s\n", count, function);
    if (count == 0) failures.push_back(std::string("no rows of ") + function + " in the table");
    return failures;
}

// The room's frame pair at `seconds`, its noise drawn for `frame`.
bool renderRoom(MexFunction room, double seconds, double frame, const Reference& ref, mxArray* out[3]) {
    return call(room, 3, out, {scalar(seconds), scalar(frame), row(ref.spec.data() + kVolumeValues, kModelValues)});
}

std::vector<std::string> checkRoom(MexFunction room, const Reference& ref) {
    mxArray* out[3] = {nullptr, nullptr, nullptr};
    if (!renderRoom(room, ref.check[0], ref.check[1], ref, out)) {
        return {std::string("raised ") + hostErrorIdentifier()};
    }
    const double* depth = mxGetPr(out[0]);
    const double* colour = mxGetPr(out[1]);
    const double* pose = mxGetPr(out[2]);
    std::vector<std::string> failures;
    double poseApart = 0;
    for (int i = 0; i < kPoseValues; ++i) poseApart = std::max(poseApart, fabs(pose[i] - ref.pose[i]));
    if (poseApart > kPoseTolerance) failures.push_back("the pose differs by " + std::to_string(poseApart));
    int depthApart = 0, colourApart = 0, readings = 0;
    for (int p = 0; p < kFramePixels; ++p) {
        readings += ref.depth[p] > 0 ? 1 : 0;
        depthApart += fabs(depth[p] - ref.depth[p]) > kDepthToleranceMm ? 1 : 0;
        bool same = true;
        for (int k = 0; k < kColourPlanes; ++k) {
            same = same && fabs(colour[kColourPlanes * p + k] - ref.colour[kColourPlanes * p + k]) <= kColourTolerance;
        }
        colourApart += same ? 0 : 1;
    }
    printf("room: %d readings; %d depth and %d colour pixels apart from Linux's; pose within %.3g\n", readings,
           depthApart, colourApart, poseApart);
    const int most = static_cast<int>(kRoomPixelsApartShare * kFramePixels);
    if (depthApart > most) failures.push_back(std::to_string(depthApart) + " depth pixels apart");
    if (colourApart > most) failures.push_back(std::to_string(colourApart) + " colour pixels apart");
    if (readings < kFramePixels / 2) failures.push_back("the check pair has too few readings to show anything");
    return failures;
}

// The median distance from each of `from`'s points (x y z each) to the
// nearest of `to`'s, looked up in cells of `cell` metres; a point with
// none in its cell or the next counts as `cell` away.
double medianNearest(const std::vector<double>& from, const std::vector<double>& to, double cell) {
    auto key = [&](const double* p, int dx, int dy, int dz) {
        const int64_t x = static_cast<int64_t>(floor(p[0] / cell)) + dx,
                      y = static_cast<int64_t>(floor(p[1] / cell)) + dy,
                      z = static_cast<int64_t>(floor(p[2] / cell)) + dz;
        return (x & 0x1FFFFF) | (y & 0x1FFFFF) << 21 | (z & 0x1FFFFF) << 42;
    };
    std::unordered_map<int64_t, std::vector<size_t>> cells;
    for (size_t i = 0; i < to.size(); i += 3) cells[key(&to[i], 0, 0, 0)].push_back(i);
    std::vector<double> nearest;
    for (size_t i = 0; i < from.size(); i += 3) {
        double best = cell * cell;
        for (int d = 0; d < 27; ++d) {
            const auto found = cells.find(key(&from[i], d % 3 - 1, d / 3 % 3 - 1, d / 9 - 1));
            if (found == cells.end()) continue;
            for (size_t j : found->second) {
                double s = 0;
                for (int k = 0; k < 3; ++k) s += (from[i + k] - to[j + k]) * (from[i + k] - to[j + k]);
                best = std::min(best, s);
            }
        }
        nearest.push_back(sqrt(best));
    }
    if (nearest.empty()) return cell;
    std::nth_element(nearest.begin(), nearest.begin() + nearest.size() / 2, nearest.end());
    return nearest[nearest.size() / 2];
}

std::vector<std::string> checkScan(MexFunction fuse, MexFunction room, const Reference& ref) {
    mxArray* handle = startFusion(fuse, ref.spec);
    if (handle == nullptr) return {std::string("the start raised ") + hostErrorIdentifier()};
    int lost = 0;
    for (size_t k = 0; k < ref.seconds.size(); ++k) {
        mxArray* frame[3] = {nullptr, nullptr, nullptr};
        mxArray* outcome[2] = {nullptr, nullptr};
        if (!renderRoom(room, ref.seconds[k], static_cast<double>(k), ref, frame)) {
            return {std::string("the room core raised ") + hostErrorIdentifier()};
        }
        if (!call(fuse, 2, outcome, {counted(handle, static_cast<double>(k)), frame[0], frame[1]})) {
            return {"frame " + std::to_string(k) + " raised " + hostErrorIdentifier()};
        }
        lost += *mxGetPr(outcome[1]) != 0 ? 1 : 0;
    }
    mxArray *vertices = nullptr, *faces = nullptr;
    if (!finishFusion(fuse, counted(handle, static_cast<double>(ref.seconds.size())), vertices, faces)) {
        return {std::string("the finish raised ") + hostErrorIdentifier()};
    }
    const size_t n = hostDimension(vertices, 0);
    const double* v = mxGetPr(vertices);
    std::vector<double> windows(3 * n);
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) windows[3 * i + k] = v[k * n + i];
    }
    const double voxel = ref.spec[0];
    const double fromWindows = medianNearest(windows, ref.vertices, voxel);
    const double fromLinux = medianNearest(ref.vertices, windows, voxel);
    const double faceCount = static_cast<double>(hostDimension(faces, 0)), linuxFaces = ref.faceCount[0];
    printf(
        "scan: %zu frames, %d lost; %zu vertices and %.0f faces (Linux %zu and %.0f); median nearest vertex "
        "%.3g mm from Windows' to Linux's, %.3g mm back\n",
        ref.seconds.size(), lost, n, faceCount, ref.vertices.size() / 3, linuxFaces, 1000 * fromWindows,
        1000 * fromLinux);
    std::vector<std::string> failures;
    if (lost != 0) failures.push_back(std::to_string(lost) + " frames lost");
    if (n == 0 || std::max(fromWindows, fromLinux) > kMedianVertexDistance) failures.push_back("vertices apart");
    if (fabs(faceCount - linuxFaces) > kFaceCountShare * linuxFaces) failures.push_back("face counts apart");
    return failures;
}

// A volume whose surfaces could outgrow a 32-bit address space, refused
// by the 32-bit core with Korvanel:fuse as too large.  (Whether a 64-bit
// host can give it is the host's to say: the 64-bit core's answer is not
// checked.)
std::vector<std::string> checkBound(MexFunction fuse, const Reference& ref) {
    if (startFusion(fuse, specFor(kBeyond32BitVolume, ref)) != nullptr) return {"taken"};
    if (strcmp(hostErrorIdentifier(), "Korvanel:fuse") != 0 || strstr(hostErrorMessage(), "large") == nullptr) {
        return {std::string("raised \"") + hostErrorIdentifier() + "\" (" + hostErrorMessage() + ")"};
    }
    return {};
}

// A file name as the cores take it: its bytes held in doubles.
mxArray* nameOf(const char* name) {
    std::vector<double> bytes(name, name + strlen(name));
    return row(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<uint8_t> fileBytes(const char* path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return bytes;
    for (int c; (c = fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

std::vector<std::string> checkResume(MexFunction fuse, const Reference& ref, const char* saved) {
    mxArray* out[3] = {nullptr, nullptr, nullptr};
    if (!call(fuse, 3, out, {row(nullptr, 0), nameOf(saved), scalar(0)})) {
        return {std::string("the resume raised ") + hostErrorIdentifier() + " (" + hostErrorMessage() + ")"};
    }
    std::vector<std::string> failures;
    const double fed = *mxGetPr(out[1]);
    if (fed != static_cast<double>(ref.seconds.size()) || hostDimension(out[2], 0) != static_cast<int>(fed)) {
        failures.push_back("the records are not the scan's");
    }
    const double pairs = fed;
    const std::string again = std::string(saved) + ".again";
    std::vector<double> trajectory(mxGetPr(out[2]), mxGetPr(out[2]) + 8 * static_cast<size_t>(fed)), rows;
    for (size_t r = 0; r < static_cast<size_t>(fed); ++r) {
        for (int k = 0; k < 8; ++k) rows.push_back(trajectory[k * static_cast<size_t>(fed) + r]);
    }
    mxArray* none[1] = {nullptr};
    // A resumed fusion counts the pairs handed back on from those fed.
    mxArray* fusion = counted(out[0], pairs);
    if (!call(fuse, 0, none,
              {fusion, nameOf(again.c_str()), scalar(pairs), row(rows.data(), static_cast<int>(rows.size())),
               row(nullptr, 0), row(nullptr, 0)})) {
        return {std::string("the save raised ") + hostErrorIdentifier() + " (" + hostErrorMessage() + ")"};
    }
    const std::vector<uint8_t> first = fileBytes(saved), second = fileBytes(again.c_str());
    remove(again.c_str());
    if (first.empty() || first != second) failures.push_back("saved again, the bytes differ");
    mxArray* mesh[3] = {nullptr, nullptr, nullptr};
    if (!call(fuse, 3, mesh, {fusion})) return {std::string("the finish raised ") + hostErrorIdentifier()};
    const size_t n = hostDimension(mesh[0], 0), m = hostDimension(mesh[1], 0);
    size_t apart = n * 3 == ref.vertices.size() && 3 * m == ref.faces.size() ? 0 : 1;
    for (size_t i = 0; apart == 0 && i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            apart += mxGetPr(mesh[0])[k * n + i] != ref.vertices[3 * i + k] ? 1 : 0;
            apart += static_cast<const uint8_t*>(mxGetData(mesh[2]))[k * n + i] != ref.colours[3 * i + k] ? 1 : 0;
        }
    }
    for (size_t i = 0; apart == 0 && i < m; ++i) {
        for (int k = 0; k < 3; ++k) apart += mxGetPr(mesh[1])[k * m + i] != ref.faces[3 * i + k] + 1 ? 1 : 0;
    }
    printf("resume: %zu bytes saved again %s; %zu vertices and %zu faces, %zu values apart from Linux's\n",
           first.size(), first == second ? "the same" : "DIFFERENT", n, m, apart);
    if (apart != 0) failures.push_back("the mesh is not Linux's to the bit");
    return failures;
}

// The process's commit charge (Wine gives no private bytes apart).
double committedBytes() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PagefileUsage);
}

struct Unload {
    HMODULE module;
    int atExit;
};

DWORD WINAPI unloadCore(void* context) {
    Unload& u = *static_cast<Unload*>(context);
    u.atExit = hostRunAtExit();
    FreeLibrary(u.module);
    return 0;
}

std::vector<std::string> checkUnload(const char* core, const Reference& ref) {
    const double before = committedBytes();
    Unload u = {nullptr, 0};
    const MexFunction fuse = loadMexFunction(core, &u.module);
    if (fuse == nullptr) return {"not loaded"};
    mxArray* handle = startFusion(fuse, ref.spec);
    if (handle == nullptr) return {std::string("the start raised ") + hostErrorIdentifier()};
    const double fusion[3] = {mxGetPr(handle)[0], mxGetPr(handle)[1], 0};
    mxArray* plhs[1] = {nullptr};
    if (!call(fuse, 0, plhs,
              {row(fusion, 3), row(ref.depth.data(), kFramePixels), row(ref.colour.data(), kColourSamples),
               row(nullptr, 0), scalar(1)})) {
        return {std::string("the send raised ") + hostErrorIdentifier()};
    }
    hostResetArrays();  // the host's own (the pair, copied by the send), not the fusion's
    const double open = committedBytes();
    HANDLE thread = CreateThread(nullptr, 0, unloadCore, &u, 0, nullptr);
    if (WaitForSingleObject(thread, kUnloadMilliseconds) != WAIT_OBJECT_0) {
        printf("FAIL unload: not back within %lu ms\n", kUnloadMilliseconds);
        fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);  // the loader lock is held: no clean exit
    }
    const double after = committedBytes();
    printf("unload: %d at-exit functions; %.1f MB committed before, %.1f MB with the fusion open, %.1f MB after\n",
           u.atExit, before / 1e6, open / 1e6, after / 1e6);
    std::vector<std::string> failures;
    if (u.atExit != 1) failures.push_back(std::to_string(u.atExit) + " at-exit functions, not 1");
    if (!(after - before <= kUnloadMemoryShare * (open - before))) failures.push_back("the fusion's memory kept");
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "resume") == 0) {
        Reference ref;
        const MexFunction fuse = loadMexFunction(argv[2]);
        if (fuse == nullptr || !readReference(argv[3], ref)) return 2;
        const std::vector<std::string> failures = checkResume(fuse, ref, argv[4]);
        for (const std::string& f : failures) printf("FAIL resume: %s\n", f.c_str());
        printf("%d passed, %d failed\n", failures.empty() ? 1 : 0, failures.empty() ? 0 : 1);
        return failures.empty() ? 0 : 1;
    }
    if (argc == 4 && strcmp(argv[1], "unload") == 0) {
        Reference ref;
        if (!readReference(argv[3], ref)) return 2;
        const std::vector<std::string> failures = checkUnload(argv[2], ref);
        for (const std::string& f : failures) printf("FAIL unload: %s\n", f.c_str());
        printf("%d passed, %d failed\n", failures.empty() ? 1 : 0, failures.empty() ? 0 : 1);
        return failures.empty() ? 0 : 1;
    }
    const bool fusing = argc == 6 && strcmp(argv[1], "fuse") == 0;
    if (!fusing && !(argc == 5 && strcmp(argv[1], "room") == 0)) {
        fprintf(stderr,
                "usage: %s room ROOM_CORE TABLE REFERENCE\n       %s fuse FUSE_CORE ROOM_CORE TABLE REFERENCE\n"
                "       %s unload FUSE_CORE REFERENCE\n       %s resume FUSE_CORE REFERENCE SAVED\n",
                argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    const MexFunction first = loadMexFunction(argv[2]);
    const MexFunction room = fusing ? loadMexFunction(argv[3]) : first;
    const char* table = argv[argc - 2];
    Reference ref;
    if (first == nullptr || room == nullptr || !readReference(argv[argc - 1], ref)) return 2;
    int failed = 0, total = 0;
    auto report = [&](const char* name, const std::vector<std::string>& failures) {
        for (const std::string& f : failures) printf("FAIL %s: %s\n", name, f.c_str());
        failed += failures.empty() ? 0 : 1;
        ++total;
        hostResetArrays();
    };
    if (fusing) {
        report("bad calls",
               runRows(table, "korvanel_fuse_core", [&](const CaseRow& r) { return runFuseRow(first, r, ref); }));
        report("scan", checkScan(first, room, ref));
        if (sizeof(void*) == 4) report("32-bit bound", checkBound(first, ref));
    } else {
        report("bad calls",
               runRows(table, "korvanel_room_core", [&](const CaseRow& r) { return runBadCall(room, r, {}); }));
        report("check pair", checkRoom(room, ref));
    }
    printf("%d passed, %d failed\n", total - failed, failed);
    return failed == 0 ? 0 : 1;
}
