// korvanel_fuse_core, called by korvanel_fuse with checked arguments, in
// these forms, where `handle` is what the start returned and `fusion` is
// [handle, pairs]: the handle and the pairs the caller has taken back from
// it so far (each pair fused here or taken), which must be the fusion's
// own count: a copy of the caller's state left behind (a call stopped
// before its result was kept, an older copy) is refused;
//   handle = korvanel_fuse_core(spec)
//       starts a fusion: spec is the voxel edge, the volume's size (3) and
//       origin (3), in metres (size 0 0 0: no box, the volume reaches
//       wherever surfaces are seen), the camera model's 20 values, the
//       budget in megabytes (0: what the host can give) and the seconds
//       the sensor takes to read a frame's rows; handle (1 x 2)
//       names it for as long as it is open (16 at most at once);
//   [pose, lost, volume, view] = korvanel_fuse_core(fusion, depth, colour[, given])
//       fuses one frame pair (korvanel(2)'s outputs; colour all zeros for
//       none), tracked, or at the given colour-camera pose: pose is the
//       colour camera's, tx ty tz qx qy qz qw ([] when not fused), lost 0
//       when it was fused, else why not (1 too few readings, 2 too little
//       matched, 3 too far from the last pose, 4 did not agree with the
//       model, 5 found again, not yet confirmed), volume [full outside]: full 1 once the
//       budget ran out, outside the readings fused so far that fell outside
//       the box,
//       view the model as the camera at the last pose fused sees it,
//       shaded (240 x 320 uint8, upright; 0 where no surface);
//   korvanel_fuse_core(fusion, depth, colour, given, view)
//       sends a pair to be fused as above on the fusion's own thread and
//       returns at once (given [] for none; view 1 to have the view cast
//       after it, 2 to have it in the model's colours: 240 x 320 x 3
//       uint8), so that the caller can take the next pair and show the
//       last meanwhile; two pairs at most not yet taken (the second is
//       copied while the first fuses, and fused once the first is taken);
//   [pose, lost, volume, view, colour] = korvanel_fuse_core(fusion, 1)
//       waits for the oldest pair sent: the outputs as above, and colour
//       the pair's colour image at the view's size (240 x 320 x 3 uint8,
//       upright: every second pixel of every second row of
//       korvanel_images'; black where the pair had none); view and colour
//       [] where the view was not asked for;
//   [vertices, faces, colours, seconds, volume] = korvanel_fuse_core(fusion)
//       finishes it: the mesh (N x 3 metres, M x 3 1-based rows, N x 3
//       uint8), the mean seconds a pair tracking and fusing, and volume;
//       where memory does not hold the mesh (counted before it is made)
//       the error says what it needs and the fusion stays open, to be
//       finished again;
//   [vertices, faces, colours, seconds, volume] = korvanel_fuse_core(fusion, 0)
//       the same mesh, the fusion kept open (for the caller to free once
//       it holds the mesh, or to mesh again);
//   [pairs, sent, pose, lost, volume] = korvanel_fuse_core(handle, -1)
//       what the fusion has handed back (fusion in place of handle too):
//       the pairs, the pairs sent and not yet taken, and the last pair's
//       outcome again, as the pair form gives it (lost 1 and pose []
//       before any), for a caller stopped before it kept that outcome;
//   korvanel_fuse_core(fusion, name, fed, trajectory, lost, relocalised)
//       saves it to the file `name` (UTF-8 bytes held in doubles) with the
//       caller's records (the pairs fed, the trajectory's K rows of 8 one
//       after another, the 1-based
//       numbers of the pairs lost and relocalised), whole or not at all
//       (io/fusion_file.h); a pair sent and not taken is refused;
//   [handle, fed, trajectory, lost, relocalised, volume] = korvanel_fuse_core([], name, budget[, rowsRead])
//       carries on the fusion saved in `name` (rowsRead, the sensor's, as
//       the start's: 0 where not given) with blocks up to budget
//       megabytes (0: its own as far as the host can give it), the records
//       as saved, the pairs taken back counted on from fed; a file that
//       cannot be one is refused with
//       Korvanel:fuseFile saying why, nothing started;
//   korvanel_fuse_core(handle, [])
//       frees it without a mesh (fusion in place of handle too);
//   n = korvanel_fuse_core([])
//       frees every fusion open: n, how many were.
// Finishing fuses the pairs sent and not taken first; freeing waits for
// the one fusing.
// The volume stays in this module between calls; clearing the module
// frees every fusion open (before the host unloads it), and a handle of
// one finished, freed or cleared is refused.  Errors are Korvanel:fuse.

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "scan/fusion_live.h"
#include "scan/open_fusions.h"
#include "gateway_inputs.h"
#include "io/file_calls.h"
#include "io/fusion_file.h"
#include "support/host_memory.h"
#include "scan/mesh.h"
#include "scan/model_view.h"

namespace {

constexpr int kSpecValues = 7 + kCameraModelValues + 2;
constexpr double kBytesPerMegabyte = 1048576;
constexpr int kPoseValues = 7;
constexpr int kFusionValues = kFusionHandleValues + 1;  // the handle and the pairs taken back
constexpr double kMeshKept = 0;  // (fusion, 0): the mesh, the fusion kept open
constexpr double kHandedBack = -1;  // (handle, -1): what the fusion handed back
const char* const kUsage = "korvanel_fuse_core is called by korvanel_fuse; use that instead";
const char* const kNotOpen =
    "that fusion is not open: it was finished, or korvanel_fuse_core was cleared since it started";

// The mesh on its way to the host, here rather than on the stack (the
// host's error unwinds a call without running destructors), and in
// storage no static destructor frees: a thread may call exit() while the
// host's is inside the call.
struct MeshOut {
    std::vector<double> vertices;
    std::vector<uint8_t> colours;
    std::vector<uint32_t> faces;
};
MeshOut& mesh = *new MeshOut;

// The outcome of the last pair each slot's fusion handed back, for the
// caller that lost it (the table's count says whose it is).
FrameOutcome lastHandedBack[kMostOpenFusions];
constexpr size_t kLongestPath = 4096;
char path[kLongestPath + 1];
char reason[512];
// The records on their way to and from the file, kept here for the same
// reason as the mesh.
ScanRecords& records = *new ScanRecords;

uint8_t shaded[kViewRows * kViewColumns];
uint8_t shownColour[kColourPlanes * kViewRows * kViewColumns];
uint8_t modelColour[kColourPlanes * kViewRows * kViewColumns];
char message[256];

void releaseMesh() {
    mesh = MeshOut();
    records = ScanRecords();
}

// The host calls it before it unloads this module (clear, or its exit):
// the fusions' threads are joined here, not as the module unloads.
void closeAtExit() {
    closeEveryFusion();
    releaseMesh();
}

mxArray* matrix(int rows, int columns) { return mxCreateDoubleMatrix_700(rows, columns, KORVANEL_MX_REAL); }

bool isHandle(const mxArray* a) {
    return isRealDouble(a) && (mxGetNumberOfElements(a) == kFusionHandleValues || mxGetNumberOfElements(a) == kFusionValues);
}

bool isFusion(const mxArray* a) { return isRealDouble(a) && mxGetNumberOfElements(a) == kFusionValues; }

bool isEmpty(const mxArray* a) { return isRealDouble(a) && mxGetNumberOfElements(a) == 0; }

bool isPose(const mxArray* a) { return isRealDouble(a) && mxGetNumberOfElements(a) == kPoseValues; }

// The open fusion `fusion` names, its count of pairs taken back the
// fusion's own; raises Korvanel:fuse for any other.
Fusion& countedFusion(const mxArray* fusion) {
    const double* f = mxGetPr(fusion);
    Fusion* open = openFusion(f);
    if (open == nullptr) raiseHelperError("Korvanel:fuse", kNotOpen);
    const double handedBack = pairsHandedBack(f);
    if (f[kFusionHandleValues] != handedBack) {
        snprintf(message, sizeof message,
                 "f is a stale copy of its fusion (pairs: %.0f in f, %.0f given back by the fusion): an older copy, "
                 "or the f of a call stopped before it returned; go on with the f the last call returned, or free "
                 "every fusion with korvanel_fuse('clear')",
                 f[kFusionHandleValues], handedBack);
        raiseHelperError("Korvanel:fuse", message);
    }
    return *open;
}

// What became of the volume: [full outside].
mxArray* volumeState(bool full, int64_t outside) {
    mxArray* a = matrix(1, 2);
    mxGetPr(a)[0] = full ? 1 : 0;
    mxGetPr(a)[1] = static_cast<double>(outside);
    return a;
}

void start(mxArray* plhs[], const double* spec) {
    VolumeSpec volume = {spec[0], {spec[1], spec[2], spec[3]}, {spec[4], spec[5], spec[6]}};
    if (spec[1] == 0 && spec[2] == 0 && spec[3] == 0) volume = openVolumeSpec(spec[0]);
    const double given = spec[7 + kCameraModelValues] * kBytesPerMegabyte;
    if (!(given >= 0) || given > hostMemoryBytes()) {
        raiseHelperError("Korvanel:fuse", "the budget is more memory than this host can give this process");
    }
    const double budget = given > 0 ? given : volumeBudgetBytes();
    const double rowsRead = spec[8 + kCameraModelValues];
    if (!(rowsRead >= 0 && rowsRead <= kFramePeriodSeconds)) {
        raiseHelperError("Korvanel:fuse", "the rows' reading time is not from 0 to a frame's period");
    }
    if (const char* problem = volumeSpecProblem(volume, budget)) raiseHelperError("Korvanel:fuse", problem);
    const CameraModel model = cameraModelFromValues(spec + 7);
    if (const char* problem = cameraModelProblem(model)) raiseHelperError("Korvanel:fuse", problem);
    plhs[0] = matrix(1, kFusionHandleValues);
    FusionHandle fusion = startFusion(volume, model, budget);
    if (fusion == nullptr) raiseHelperError("Korvanel:fuse", "out of memory for the volume");
    setRowsRead(*fusion, rowsRead);
    if (!keepFusion(std::move(fusion), mxGetPr(plhs[0]))) {
        snprintf(message, sizeof message,
                 "%d fusions are open, the most at once: finish one, or free them all with korvanel_fuse('clear')",
                 kMostOpenFusions);
        raiseHelperError("Korvanel:fuse", message);
    }
}

// The pose given, as the core takes it: null for none.
const RigidPose* givenPose(const double* given, RigidPose& pose) {
    if (given == nullptr) return nullptr;
    rotationFromQuaternion(given + 3, pose.rotation);
    memcpy(pose.translation, given, sizeof pose.translation);
    return &pose;
}

// A pair's outputs: pose, lost, volume (as the pair left it: the next may
// be fusing) and, where `view` (else []), the view in `shaded`, or in
// `modelColour` where `inColour`.
void pairOutputs(int nlhs, mxArray* plhs[], const FrameOutcome& outcome, bool view, bool inColour = false) {
    plhs[0] = matrix(outcome.fused ? 1 : 0, outcome.fused ? kPoseValues : 0);
    if (outcome.fused) {
        double* out = mxGetPr(plhs[0]);
        memcpy(out, outcome.colourPose.translation, 3 * sizeof(double));
        quaternionFromRotation(outcome.colourPose.rotation, out + 3);
    }
    if (nlhs > 1) {
        plhs[1] = matrix(1, 1);
        *mxGetPr(plhs[1]) = outcome.fused ? 0 : outcome.loss;
    }
    if (nlhs > 2) plhs[2] = volumeState(outcome.full, outcome.outside);
    if (nlhs > 3 && !view) plhs[3] = matrix(0, 0);
    if (nlhs > 3 && view && inColour) {
        const int dims[3] = {kViewRows, kViewColumns, kColourPlanes};
        plhs[3] = mxCreateNumericArray_700(3, dims, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
        uint8_t* out = static_cast<uint8_t*>(mxGetData(plhs[3]));
        constexpr int kViewPixels = kViewRows * kViewColumns;
        for (int r = 0; r < kViewRows; ++r) {
            for (int c = 0; c < kViewColumns; ++c) {
                for (int p = 0; p < kColourPlanes; ++p) {
                    out[p * kViewPixels + c * kViewRows + r] = modelColour[kColourPlanes * (r * kViewColumns + c) + p];
                }
            }
        }
    } else if (nlhs > 3 && view) {
        // The host's arrays are column-major: rows of the view become rows
        // of the upright image.
        const int dims[2] = {kViewRows, kViewColumns};
        plhs[3] = mxCreateNumericArray_700(2, dims, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
        uint8_t* out = static_cast<uint8_t*>(mxGetData(plhs[3]));
        for (int r = 0; r < kViewRows; ++r) {
            for (int c = 0; c < kViewColumns; ++c) out[c * kViewRows + r] = shaded[r * kViewColumns + c];
        }
    }
}

void refuseWhileSending(const Fusion& fusion) {
    if (pairsSent(fusion) > 0) raiseHelperError("Korvanel:fuse", "a pair sent to that fusion is not yet taken");
}

// Counts a pair handed back, its outcome kept.
void handBack(const double* handle, const FrameOutcome& outcome) {
    countHandedBack(handle);
    lastHandedBack[static_cast<int>(handle[0]) - 1] = outcome;
}

// A pair fused here and now, on the caller's thread.
void frame(int nlhs, mxArray* plhs[], const double* handle, const double* depth, const double* colour,
           const double* given) {
    Fusion& fusion = *openFusion(handle);
    refuseWhileSending(fusion);
    RigidPose pose;
    FrameOutcome outcome;
    if (!fuseFrame(fusion, depth, colour, givenPose(given, pose), outcome)) {
        raiseHelperError("Korvanel:fuse", "out of memory while fusing");
    }
    if (nlhs > 3 && !fusionViewImage(fusion, shaded)) raiseHelperError("Korvanel:fuse", "out of memory for the view");
    pairOutputs(nlhs, plhs, outcome, true);
    handBack(handle, outcome);
}

void send(Fusion& fusion, const double* depth, const double* colour, const double* given, double view) {
    if (pairsSent(fusion) == kPairsAhead) {
        raiseHelperError("Korvanel:fuse", "two pairs sent to that fusion are not yet taken");
    }
    RigidPose pose;
    if (!sendFrame(fusion, depth, colour, givenPose(given, pose), view != 0, view == 2)) {
        raiseHelperError("Korvanel:fuse", "out of memory while fusing");
    }
}

void take(int nlhs, mxArray* plhs[], const double* handle) {
    Fusion& fusion = *openFusion(handle);
    if (pairsSent(fusion) == 0) raiseHelperError("Korvanel:fuse", "no pair was sent to that fusion");
    const bool view = oldestSentWantsView(fusion), inColour = oldestSentInColour(fusion);
    FrameOutcome outcome;
    if (!awaitFrame(fusion, outcome, shaded, nlhs > 4 ? shownColour : nullptr, modelColour)) {
        raiseHelperError("Korvanel:fuse", "out of memory while fusing");
    }
    pairOutputs(nlhs, plhs, outcome, view, inColour);
    if (nlhs > 4 && !view) plhs[4] = matrix(0, 0);
    if (nlhs > 4 && view) {
        const int dims[3] = {kViewRows, kViewColumns, kColourPlanes};
        plhs[4] = mxCreateNumericArray_700(3, dims, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
        memcpy(mxGetData(plhs[4]), shownColour, sizeof shownColour);
    }
    handBack(handle, outcome);
}

void handedBack(int nlhs, mxArray* plhs[], const double* handle) {
    const Fusion* fusion = openFusion(handle);
    if (fusion == nullptr) raiseHelperError("Korvanel:fuse", kNotOpen);
    plhs[0] = matrix(1, 1);
    *mxGetPr(plhs[0]) = pairsHandedBack(handle);
    if (nlhs > 1) {
        plhs[1] = matrix(1, 1);
        *mxGetPr(plhs[1]) = pairsSent(*fusion);
    }
    if (nlhs > 2) {
        FrameOutcome none;
        none.loss = kTooFewReadings;
        mxArray* outputs[3];
        const FrameOutcome& last = pairsHandedBack(handle) > 0 ? lastHandedBack[static_cast<int>(handle[0]) - 1] : none;
        pairOutputs(nlhs - 2, outputs, last, false);  // its figures as it left them: a pair may be fusing
        for (int k = 0; k < nlhs - 2; ++k) plhs[2 + k] = outputs[k];
    }
}

// The bytes of the host's arrays of a mesh: vertices and faces as
// doubles, colours as bytes.
double hostMeshBytes(const MeshCount& count) {
    return 3 * (static_cast<double>(count.vertices) * (sizeof(double) + sizeof(uint8_t)) +
                static_cast<double>(count.faces) * sizeof(double));
}

// A mesh that memory does not hold: refused, the fusion kept open (its
// handle still names it) so that the scan is not lost.
[[noreturn]] void refuseMesh(double neededBytes) {
    releaseMesh();
    static char text[300];
    if (neededBytes > 0) {
        snprintf(text, sizeof text,
                 "out of memory for the mesh (needs %.0f MB, this process can take %.0f MB more): the fusion is kept; "
                 "free memory and finish again",
                 ceil(neededBytes / kBytesPerMegabyte), floor(hostMemoryBytes() / kBytesPerMegabyte));
    } else {
        snprintf(text, sizeof text,
                 "out of memory to count the mesh: the fusion is kept; free memory and finish again");
    }
    raiseHelperError("Korvanel:fuse", text);
}

// The mesh; the fusion freed once the host holds it, unless `keep`.
void finish(int nlhs, mxArray* plhs[], const double* handle, bool keep) {
    releaseMesh();
    Fusion& fusion = *openFusion(handle);
    FrameOutcome unused;
    // Pairs sent and not taken are fused into the mesh all the same.
    while (pairsSent(fusion) > 0) awaitFrame(fusion, unused, shaded, nullptr);
    // What the mesh and the host's arrays of it will take, counted before
    // either is made: where memory does not hold them, or making the mesh
    // runs out after all, the fusion stays open.
    MeshCount count;
    if (!fusionMeshCount(fusion, count)) refuseMesh(0);
    const double needed = meshBytes(count) + hostMeshBytes(count), left = hostMemoryBytes();
    if (left > 0 && needed > left) refuseMesh(needed);
    if (!fusionMesh(fusion, mesh.vertices, mesh.colours, mesh.faces, &count)) refuseMesh(needed);
    double seconds[2];
    fusionSeconds(fusion, seconds[0], seconds[1]);
    if (nlhs > 4) plhs[4] = volumeState(fusionFull(fusion), fusionOutside(fusion));  // nothing is fusing
    if (nlhs > 3) {
        plhs[3] = matrix(1, 2);
        memcpy(mxGetPr(plhs[3]), seconds, sizeof seconds);
    }
    // Each of the mesh's parts given up once the host holds it.
    std::vector<double>& vertices = mesh.vertices;
    std::vector<uint8_t>& colours = mesh.colours;
    std::vector<uint32_t>& faces = mesh.faces;
    const int n = static_cast<int>(vertices.size() / 3), m = static_cast<int>(faces.size() / 3);
    plhs[0] = matrix(n, 3);
    double* v = mxGetPr(plhs[0]);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) v[k * n + i] = vertices[3 * i + k];
    }
    vertices = std::vector<double>();
    if (nlhs > 1) {
        plhs[1] = matrix(m, 3);
        double* f = mxGetPr(plhs[1]);
        for (int i = 0; i < m; ++i) {
            for (int k = 0; k < 3; ++k) f[k * m + i] = faces[3 * i + k] + 1.0;
        }
    }
    faces = std::vector<uint32_t>();
    if (nlhs > 2) {
        const int dims[2] = {n, 3};
        plhs[2] = mxCreateNumericArray_700(2, dims, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
        uint8_t* c = static_cast<uint8_t*>(mxGetData(plhs[2]));
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) c[k * n + i] = colours[3 * i + k];
        }
    }
    releaseMesh();
    // Freed only now that its mesh is in the host's hands: a host array
    // the host could not make unwound the call with the fusion open.
    if (!keep) closeFusion(handle);
}

// The 1-based pair numbers of a row of doubles, in `to`: false unless each
// is a whole number from 1 on.
bool pairNumbers(const mxArray* a, std::vector<int64_t>& to) {
    if (!isRealDouble(a)) return false;
    const double* n = mxGetPr(a);
    to.resize(mxGetNumberOfElements(a));
    for (size_t k = 0; k < to.size(); ++k) {
        if (!(n[k] >= 1 && n[k] <= 9.0e15 && n[k] == floor(n[k]))) return false;
        to[k] = static_cast<int64_t>(n[k]);
    }
    return true;
}

// The trajectory as the caller gives it to a save: its rows one after
// another (the K x 8 matrix transposed).
bool isTrajectory(const mxArray* a) {
    return isRealDouble(a) && mxGetNumberOfElements(a) % kTrajectoryValues == 0;
}

void save(const double* handle, const mxArray* const* in) {
    Fusion& fusion = *openFusion(handle);
    refuseWhileSending(fusion);
    const double fed = *mxGetPr(in[0]);
    if (!(fed >= 0 && fed <= 9.0e15 && fed == floor(fed))) raiseHelperError("Korvanel:fuse", kUsage);
    records.fed = static_cast<int64_t>(fed);
    const double* t = mxGetPr(in[1]);
    records.trajectory.assign(t, t + mxGetNumberOfElements(in[1]));
    if (!pairNumbers(in[2], records.lost) || !pairNumbers(in[3], records.relocalised)) {
        releaseMesh();
        raiseHelperError("Korvanel:fuse", kUsage);
    }
    const bool saved = saveFusion(fusion, records, path, systemFileCalls(), reason, sizeof reason);
    releaseMesh();
    if (!saved) raiseHelperError("Korvanel:fuseFile", reason);
}

mxArray* pairRow(const std::vector<int64_t>& numbers) {
    mxArray* a = matrix(1, static_cast<int>(numbers.size()));
    for (size_t k = 0; k < numbers.size(); ++k) mxGetPr(a)[k] = static_cast<double>(numbers[k]);
    return a;
}

void resume(int nlhs, mxArray* plhs[], double budgetMegabytes, double rowsRead) {
    if (!(budgetMegabytes >= 0) || budgetMegabytes * kBytesPerMegabyte > hostMemoryBytes()) {
        raiseHelperError("Korvanel:fuse", "the budget is more memory than this host can give this process");
    }
    if (!(rowsRead >= 0 && rowsRead <= kFramePeriodSeconds)) {
        raiseHelperError("Korvanel:fuse", "the rows' reading time is not from 0 to a frame's period");
    }
    releaseMesh();
    FusionHandle fusion = loadFusion(path, budgetMegabytes * kBytesPerMegabyte, records, reason, sizeof reason);
    if (fusion == nullptr) {
        releaseMesh();
        raiseHelperError("Korvanel:fuseFile", reason);
    }
    // The sensor's, not the scan's: given again with each resume.
    setRowsRead(*fusion, rowsRead);
    // The outputs before the fusion is kept: a host array that cannot be
    // made unwinds the call with nothing left open.
    const Fusion& made = *fusion;
    const size_t rows = records.trajectory.size() / kTrajectoryValues;
    plhs[0] = matrix(1, kFusionHandleValues);
    if (nlhs > 1) plhs[1] = matrix(1, 1);
    if (nlhs > 1) *mxGetPr(plhs[1]) = static_cast<double>(records.fed);
    if (nlhs > 2) {
        plhs[2] = matrix(static_cast<int>(rows), kTrajectoryValues);
        double* t = mxGetPr(plhs[2]);
        for (size_t r = 0; r < rows; ++r) {
            for (int k = 0; k < kTrajectoryValues; ++k) t[k * rows + r] = records.trajectory[r * kTrajectoryValues + k];
        }
    }
    if (nlhs > 3) plhs[3] = pairRow(records.lost);
    if (nlhs > 4) plhs[4] = pairRow(records.relocalised);
    if (nlhs > 5) plhs[5] = volumeState(fusionFull(made), fusionOutside(made));
    // The last pair handed back before the save, as the records hold it,
    // for a caller that asks again.
    FrameOutcome last;
    last.full = fusionFull(made);
    last.outside = fusionOutside(made);
    last.fused = rows > 0 && (records.lost.empty() || records.lost.back() != records.fed);
    if (last.fused) {
        const double* row = &records.trajectory[(rows - 1) * kTrajectoryValues];
        givenPose(row + 1, last.colourPose);
    }
    const double fed = static_cast<double>(records.fed);
    releaseMesh();
    if (!keepFusion(std::move(fusion), mxGetPr(plhs[0]), fed)) {
        snprintf(message, sizeof message,
                 "%d fusions are open, the most at once: finish one, or free them all with korvanel_fuse('clear')",
                 kMostOpenFusions);
        raiseHelperError("Korvanel:fuse", message);
    }
    lastHandedBack[static_cast<int>(mxGetPr(plhs[0])[0]) - 1] = last;
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    mexAtExit(closeAtExit);
    if (fusionsClosing()) raiseHelperError("Korvanel:fuse", "the process is exiting: no fusion can be used");
    const double* depth = nullptr;
    const double* colour = nullptr;
    if (nrhs == 1 && isRealDouble(prhs[0]) && mxGetNumberOfElements(prhs[0]) == kSpecValues && nlhs <= 1) {
        start(plhs, mxGetPr(prhs[0]));
    } else if (nrhs == 1 && isEmpty(prhs[0]) && nlhs <= 1) {
        const int closed = closeEveryFusion();
        plhs[0] = matrix(1, 1);
        *mxGetPr(plhs[0]) = closed;
    } else if (nrhs == 1 && isFusion(prhs[0]) && nlhs <= 5) {
        countedFusion(prhs[0]);
        finish(nlhs, plhs, mxGetPr(prhs[0]), false);
    } else if (nrhs == 2 && isHandle(prhs[0]) && isEmpty(prhs[1]) && nlhs == 0) {
        if (!closeFusion(mxGetPr(prhs[0]))) raiseHelperError("Korvanel:fuse", kNotOpen);
    } else if ((nrhs == 3 || nrhs == 4) && nlhs <= 4 && isFusion(prhs[0]) &&
               frameInput(prhs[1], kFramePixels, false, depth) && frameInput(prhs[2], kColourSamples, false, colour) &&
               (nrhs == 3 || isPose(prhs[3]))) {
        countedFusion(prhs[0]);
        frame(nlhs, plhs, mxGetPr(prhs[0]), depth, colour, nrhs == 4 ? mxGetPr(prhs[3]) : nullptr);
    } else if (nrhs == 5 && nlhs == 0 && isFusion(prhs[0]) && frameInput(prhs[1], kFramePixels, false, depth) &&
               frameInput(prhs[2], kColourSamples, false, colour) && (isPose(prhs[3]) || isEmpty(prhs[3])) &&
               isRealDouble(prhs[4]) && mxGetNumberOfElements(prhs[4]) == 1) {
        send(countedFusion(prhs[0]), depth, colour, mxGetNumberOfElements(prhs[3]) > 0 ? mxGetPr(prhs[3]) : nullptr,
             *mxGetPr(prhs[4]));
    } else if (nrhs == 6 && nlhs == 0 && isFusion(prhs[0]) && utf8NameInput(prhs[1], path, kLongestPath) &&
               isRealDouble(prhs[2]) && mxGetNumberOfElements(prhs[2]) == 1 && isTrajectory(prhs[3]) &&
               isRealDouble(prhs[4]) && isRealDouble(prhs[5])) {
        countedFusion(prhs[0]);
        save(mxGetPr(prhs[0]), prhs + 2);
    } else if ((nrhs == 3 || nrhs == 4) && nlhs <= 6 && isEmpty(prhs[0]) &&
               utf8NameInput(prhs[1], path, kLongestPath) && isRealDouble(prhs[2]) &&
               mxGetNumberOfElements(prhs[2]) == 1 &&
               (nrhs == 3 || (isRealDouble(prhs[3]) && mxGetNumberOfElements(prhs[3]) == 1))) {
        resume(nlhs, plhs, *mxGetPr(prhs[2]), nrhs == 4 ? *mxGetPr(prhs[3]) : 0);
    } else if (nrhs == 2 && nlhs <= 5 && isFusion(prhs[0]) && isRealDouble(prhs[1]) &&
               mxGetNumberOfElements(prhs[1]) == 1 && *mxGetPr(prhs[1]) == 1) {
        countedFusion(prhs[0]);
        take(nlhs, plhs, mxGetPr(prhs[0]));
    } else if (nrhs == 2 && nlhs <= 5 && isFusion(prhs[0]) && isRealDouble(prhs[1]) &&
               mxGetNumberOfElements(prhs[1]) == 1 && *mxGetPr(prhs[1]) == kMeshKept) {
        countedFusion(prhs[0]);
        finish(nlhs, plhs, mxGetPr(prhs[0]), true);
    } else if (nrhs == 2 && nlhs <= 5 && isHandle(prhs[0]) && isRealDouble(prhs[1]) &&
               mxGetNumberOfElements(prhs[1]) == 1 && *mxGetPr(prhs[1]) == kHandedBack) {
        handedBack(nlhs, plhs, mxGetPr(prhs[0]));
    } else {
        raiseHelperError("Korvanel:fuse", kUsage);
    }
}
