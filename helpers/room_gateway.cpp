// korvanel_room_core, called by korvanel_synthetic_room with checked
// arguments:
//   [depth, colour, pose, rowsRead] = korvanel_room_core(seconds, frame, model, scene, path)
// a synthetic scene's frame pair at `seconds` along its path, as
// korvanel(2) gives them for the camera model's 20 values, its noise drawn
// for frame number `frame`, and the colour camera's true pose (tx ty tz qx
// qy qz qw, the first frame's colour-camera coordinates).  `scene` is 1 for
// the room (synthetic_room.h, also when left out), 2 for the wall
// (synthetic_wall.h).  `path` is 1 for the scene's own, a still sensor's
// frames (also when left out), 2 for the room's hand-held path, taken with
// a real sensor's rolling shutter and blur (the pose then the middle row's
// at mid-exposure).  rowsRead is the seconds the path's frames' rows take
// to read, top to bottom (0: each frame rendered at one instant).  Errors
// are Korvanel:room.

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "gateway_inputs.h"
#include "scenes/synthetic_room.h"
#include "scenes/synthetic_wall.h"

namespace {

const char* const kUsage =
    "korvanel_room_core(seconds, frame, model, scene, path) is called by korvanel_synthetic_room; use that instead";

// Each scene's path and renderer, by its number less one.
struct Scene {
    RigidPose (*pose)(double seconds);
    void (*render)(const RigidPose& colourPose, const CameraModel& model, uint32_t frame, double* depth,
                   double* colour);
};
const Scene kScenes[] = {{roomCameraPose, renderRoom}, {wallCameraPose, renderWall}};
constexpr int kSceneCount = sizeof kScenes / sizeof kScenes[0];

bool scalar(const mxArray* a, double& value) {
    if (!isRealDouble(a) || mxGetNumberOfElements(a) != 1) return false;
    value = *mxGetPr(a);
    return isfinite(value);
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    double seconds = 0, frame = 0, scene = 1, path = 1;
    CameraModel model;
    if (nlhs > 4 || nrhs < 3 || nrhs > 5 || !scalar(prhs[0], seconds) || !scalar(prhs[1], frame) ||
        !(frame >= 0 && frame <= UINT32_MAX) || !cameraModelInput(prhs[2], model) ||
        (nrhs >= 4 && !scalar(prhs[3], scene)) || !(scene >= 1 && scene <= kSceneCount && scene == floor(scene)) ||
        (nrhs == 5 && !scalar(prhs[4], path)) || !(path == 1 || (path == 2 && scene == 1))) {
        raiseHelperError("Korvanel:room", kUsage);
    }
    const Scene& chosen = kScenes[static_cast<int>(scene) - 1];
    plhs[0] = mxCreateDoubleMatrix_700(kFrameRows, kFrameColumns, KORVANEL_MX_REAL);
    const int dims[3] = {kFrameRows, kFrameColumns, kColourPlanes};
    mxArray* colour = mxCreateNumericArray_700(3, dims, KORVANEL_MX_DOUBLE_CLASS, KORVANEL_MX_REAL);
    const bool handheld = path == 2;
    const RigidPose pose = handheld ? roomHandheldPose(seconds) : chosen.pose(seconds);
    if (handheld) {
        renderRoomMoving(roomHandheldPose, seconds, kHandheldTiming, model, static_cast<uint32_t>(frame),
                         mxGetPr(plhs[0]), mxGetPr(colour));
    } else {
        chosen.render(pose, model, static_cast<uint32_t>(frame), mxGetPr(plhs[0]), mxGetPr(colour));
    }
    if (nlhs > 1) plhs[1] = colour;
    if (nlhs > 2) {
        plhs[2] = mxCreateDoubleMatrix_700(1, 7, KORVANEL_MX_REAL);
        double* out = mxGetPr(plhs[2]);
        memcpy(out, pose.translation, 3 * sizeof(double));
        quaternionFromRotation(pose.rotation, out + 3);
    }
    if (nlhs > 3) {
        plhs[3] = mxCreateDoubleMatrix_700(1, 1, KORVANEL_MX_REAL);
        *mxGetPr(plhs[3]) = handheld ? kHandheldTiming.readoutSeconds : 0;
    }
}
