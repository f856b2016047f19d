// korvanel_fuse_core, called by korvanel_fuse with checked arguments, in
// three forms:
//   id = korvanel_fuse_core(spec)
//       starts a fusion: spec is the voxel edge, the volume's size (3) and
//       origin (3), in metres, and the camera model's 20 values; id names it;
//   [pose, lost] = korvanel_fuse_core(id, depth, colour[, given])
//       tracks and fuses one frame (korvanel(2)'s outputs), or fuses it at
//       the given colour-camera pose: pose is the colour camera's, tx ty tz
//       qx qy qz qw ([] when not fused), lost 1 when tracking lost it;
//   [vertices, faces, colours, seconds] = korvanel_fuse_core(id)
//       finishes it: the mesh (N x 3 metres, M x 3 1-based rows, N x 3
//       uint8) and the mean seconds per frame tracking and fusing.
// The volume stays in this module between calls (the module stays loaded
// while any fusion is open); errors are Korvanel:fuse.

#include <stdint.h>
#include <string.h>

#include "fusion.h"
#include "gateway_inputs.h"

namespace {

constexpr int kSpecValues = 7 + kCameraModelValues;
constexpr int kPoseValues = 7;
constexpr int kMostOpen = 16;
const char* const kUsage = "korvanel_fuse_core is called by korvanel_fuse; use that instead";

FusionHandle open[kMostOpen];  // id k + 1 is open[k]
FrameOutcome outcome;
std::vector<double> vertices;
std::vector<uint8_t> colours;
std::vector<uint32_t> faces;

bool idInput(const mxArray* a, int& slot) {
    if (!isRealDouble(a) || mxGetNumberOfElements(a) != 1) return false;
    const double id = *mxGetPr(a);
    if (!(id >= 1 && id <= kMostOpen) || id != static_cast<int>(id)) return false;
    slot = static_cast<int>(id) - 1;
    return open[slot] != nullptr;
}

mxArray* matrix(int rows, int columns) { return mxCreateDoubleMatrix_700(rows, columns, KORVANEL_MX_REAL); }

void start(mxArray* plhs[], const double* spec) {
    const VolumeSpec volume = {spec[0], {spec[1], spec[2], spec[3]}, {spec[4], spec[5], spec[6]}};
    if (const char* problem = volumeSpecProblem(volume)) raiseHelperError("Korvanel:fuse", problem);
    int slot = 0;
    while (slot < kMostOpen && open[slot] != nullptr) ++slot;
    if (slot == kMostOpen) raiseHelperError("Korvanel:fuse", "16 fusions are open: finish one first");
    open[slot] = startFusion(volume, cameraModelFromValues(spec + 7));
    if (open[slot] == nullptr) raiseHelperError("Korvanel:fuse", "out of memory for the volume");
    mexLock();
    plhs[0] = matrix(1, 1);
    *mxGetPr(plhs[0]) = slot + 1;
}

void frame(int nlhs, mxArray* plhs[], int slot, const double* depth, const double* colour, const double* given) {
    RigidPose pose;
    if (given != nullptr) {
        double q[4] = {given[3], given[4], given[5], given[6]};
        rotationFromQuaternion(q, pose.rotation);
        memcpy(pose.translation, given, sizeof pose.translation);
    }
    if (!fuseFrame(*open[slot], depth, colour, given != nullptr ? &pose : nullptr, outcome)) {
        raiseHelperError("Korvanel:fuse", "out of memory while fusing");
    }
    plhs[0] = matrix(outcome.fused ? 1 : 0, outcome.fused ? kPoseValues : 0);
    if (outcome.fused) {
        double* out = mxGetPr(plhs[0]);
        memcpy(out, outcome.colourPose.translation, 3 * sizeof(double));
        quaternionFromRotation(outcome.colourPose.rotation, out + 3);
    }
    if (nlhs > 1) {
        plhs[1] = matrix(1, 1);
        *mxGetPr(plhs[1]) = outcome.lost ? 1 : 0;
    }
}

void finish(int nlhs, mxArray* plhs[], int slot) {
    if (!extractMesh(*open[slot], vertices, colours, faces)) raiseHelperError("Korvanel:fuse", "out of memory for the mesh");
    double seconds[2];
    fusionSeconds(*open[slot], seconds[0], seconds[1]);
    open[slot].reset();
    const int n = static_cast<int>(vertices.size() / 3), m = static_cast<int>(faces.size() / 3);
    plhs[0] = matrix(n, 3);
    double* v = mxGetPr(plhs[0]);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) v[k * n + i] = vertices[3 * i + k];
    }
    if (nlhs > 1) {
        plhs[1] = matrix(m, 3);
        double* f = mxGetPr(plhs[1]);
        for (int i = 0; i < m; ++i) {
            for (int k = 0; k < 3; ++k) f[k * m + i] = faces[3 * i + k] + 1.0;
        }
    }
    if (nlhs > 2) {
        const int dims[2] = {n, 3};
        plhs[2] = mxCreateNumericArray_700(2, dims, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
        uint8_t* c = static_cast<uint8_t*>(mxGetData(plhs[2]));
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) c[k * n + i] = colours[3 * i + k];
        }
    }
    if (nlhs > 3) {
        plhs[3] = matrix(1, 2);
        memcpy(mxGetPr(plhs[3]), seconds, sizeof seconds);
    }
    vertices = std::vector<double>();
    colours = std::vector<uint8_t>();
    faces = std::vector<uint32_t>();
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    int slot = 0;
    const double* depth = nullptr;
    const double* colour = nullptr;
    if (nrhs == 1 && isRealDouble(prhs[0]) && mxGetNumberOfElements(prhs[0]) == kSpecValues && nlhs <= 1) {
        start(plhs, mxGetPr(prhs[0]));
    } else if (nrhs == 1 && idInput(prhs[0], slot) && nlhs <= 4) {
        finish(nlhs, plhs, slot);
    } else if ((nrhs == 3 || nrhs == 4) && nlhs <= 2 && idInput(prhs[0], slot) &&
               frameInput(prhs[1], kFramePixels, false, depth) && frameInput(prhs[2], kColourSamples, false, colour) &&
               (nrhs == 3 || (isRealDouble(prhs[3]) && mxGetNumberOfElements(prhs[3]) == kPoseValues))) {
        frame(nlhs, plhs, slot, depth, colour, nrhs == 4 ? mxGetPr(prhs[3]) : nullptr);
    } else {
        raiseHelperError("Korvanel:fuse", kUsage);
    }
}
