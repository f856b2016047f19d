/* Tracking the depth camera against the model: the frame's points (its
 * depth smoothed along surfaces) matched to the model's view by
 * projection, point to plane, coarse to fine. */
#ifndef KORVANEL_FRAMES_TRACKING_H
#define KORVANEL_FRAMES_TRACKING_H

#include <vector>

#include "model_view.h"
#include "point_cloud.h"

/* What tracking keeps between frames so as not to allocate each time. */
struct TrackingScratch {
    std::vector<double> smoothed;
    std::vector<float> points, normals;
};

/* The depth camera's pose (camera to model) for the frame `depth`, from
 * `start` on, against `view`; false when the frame cannot be followed (too
 * little of it matches the model where it lands on it, or the motion found
 * from `start` is more than a hand moves a sensor between two frames).
 * Blocks while it works, on threads joined before it returns; throws
 * std::bad_alloc when memory is short. */
bool trackFrame(const CameraModel& model, const ModelView& view, const double* depth, const RigidPose& start,
                TrackingScratch& scratch, RigidPose& pose);

#endif
