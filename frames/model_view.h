/* The model as a camera sees it: rays cast through a block volume from a
 * depth camera's pose, at half the frame's pixels each way, giving the
 * surface point and normal each ray meets first.  Tracking matches a
 * frame against it. */
#ifndef KORVANEL_FRAMES_MODEL_VIEW_H
#define KORVANEL_FRAMES_MODEL_VIEW_H

#include <stdint.h>

#include <vector>

#include "block_volume.h"
#include "point_cloud.h"

constexpr int kViewColumns = kFrameColumns / 2, kViewRows = kFrameRows / 2;

/* Points and normals in model coordinates, three floats a pixel row by
 * row (NaN where a ray met no surface), the surface's brightness there
 * (luma of its colour, 0..1; NaN where no colour was seen), and the depth
 * camera's pose they were cast from. */
struct ModelView {
    std::vector<float> points, normals, intensity;
    RigidPose pose;
};

/* The brightness tracking compares: luma of red, green and blue levels
 * (0..255), from 0 to 1. */
inline double lumaOf(double red, double green, double blue) {
    return (0.299 * red + 0.587 * green + 0.114 * blue) / 255;
}

/* The view's intrinsics fx, fy, cx, cy: the depth camera's at half the
 * pixels. */
void viewCamera(const CameraModel& model, double* camera);

/* Casts the view of `volume` from the depth camera at `depthPose` (camera
 * to model) into `view`.  Blocks while it works, on threads joined before
 * it returns; false only when memory ran short. */
bool renderModelView(const BlockVolume& volume, const CameraModel& model, const RigidPose& depthPose,
                     ModelView& view);

/* The view shaded for a person to look at: kViewRows x kViewColumns bytes
 * row by row, each surface point lit from the camera (brighter the more
 * it faces it, from 40 edge-on to 255), 0 where no surface is.  `grey` is
 * the caller's.  Does not fail. */
void shadeModelView(const ModelView& view, uint8_t* grey);

#endif
