/* Tracking the depth camera against the model: the frame's points (its
 * depth smoothed along surfaces) matched to the model's view by
 * projection, point to plane, joined with the difference in brightness
 * between the frame's colour and the model's where geometry alone leaves a
 * motion free (a flat wall), robustly weighted so that what disagrees with
 * the model (a thing that moved) does not drag the camera, coarse to
 * fine. */
#ifndef KORVANEL_FRAMES_TRACKING_H
#define KORVANEL_FRAMES_TRACKING_H

#include <vector>

#include "scan/model_view.h"
#include "geometry/point_cloud.h"

/* What tracking keeps between frames so as not to allocate each time. */
struct TrackingScratch {
    std::vector<double> smoothed;
    std::vector<float> points, normals;
    std::vector<float> luma, blurred;  // the frame's colour as brightness, on colour pixels
    std::vector<float> brightness;     // of each frame point, NaN where the colour camera missed it
    std::vector<float> viewBrightness;  // the view's brightness and its gradient, three a pixel (NaN gradient at its edges)
};

/* The depth camera's pose (camera to model) for the frame pair `depth`,
 * `colour` (null for none: geometry alone), from `start` on, against
 * `view`; false when the frame cannot be followed (too little of it
 * matches the model where it lands on it, or the motion found from `start`
 * is more than a hand moves a sensor between two frames).  Blocks while it
 * works, on threads joined before it returns; throws std::bad_alloc when
 * memory is short. */
bool trackFrame(const CameraModel& model, const ModelView& view, const double* depth, const double* colour,
                const RigidPose& start, TrackingScratch& scratch, RigidPose& pose);

#endif
