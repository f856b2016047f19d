/* The model as a camera sees it: rays cast through a block volume from a
 * depth camera's pose, at half the frame's pixels each way, giving the
 * surface point and normal each ray meets first.  Tracking matches a
 * frame against it. */
#ifndef KORVANEL_FRAMES_MODEL_VIEW_H
#define KORVANEL_FRAMES_MODEL_VIEW_H

#include <stdint.h>

#include <vector>

#include "scan/block_volume.h"
#include "geometry/point_cloud.h"

constexpr int kViewColumns = kFrameColumns / 2, kViewRows = kFrameRows / 2;

/* Points and normals in model coordinates, three floats a pixel row by
 * row (NaN where a ray met no surface), the surface's brightness there
 * (luma of its colour, 0..1; NaN where no colour was seen), and the depth
 * camera's pose they were cast from. */
struct ModelView {
    std::vector<float> points, normals, intensity;
    RigidPose pose;
};

/* The view's intrinsics fx, fy, cx, cy: the depth camera's at half the
 * pixels. */
void viewCamera(const CameraModel& model, double* camera);

/* Where along the view's rays the blocks a frame touched lie, as seen from
 * the depth camera that fused it: per tile of kRangeTile x kRangeTile view
 * pixels, the least and most depth (along the camera's axis) of the
 * corners of the blocks reaching it, nearest > farthest where none does.
 * A view cast from that pose looks there first: those blocks hold every
 * surface the frame saw and the space it saw through, and the rest of each
 * ray (tens of empty blocks between the camera and the first surface) is
 * mostly not walked.  Where the frame's own readings are given, each view
 * pixel also keeps the least and most of the readings under it: its ray
 * looks first within kReadingReachBands of those (the surface the frame
 * saw there), then along its tile's whole range where it met none, and
 * along its whole reach where that met none either: the model may hold a
 * surface the frame did not see (a thing that has just come into view is
 * not in the model until a few frames have fused it; the wall behind it
 * is), or the frame saw nothing there. */
constexpr int kRangeTile = 8;
constexpr int kRangeColumns = kViewColumns / kRangeTile, kRangeRows = kViewRows / kRangeTile;
static_assert(kViewColumns % kRangeTile == 0 && kViewRows % kRangeTile == 0, "tiles cover the view");
/* The reach either side of the readings, in truncation bands: a band, as
 * far as the model's surface (a mean over many frames) strays from this
 * frame's readings; a ray that meets none there walks its whole range. */
constexpr double kReadingReachBands = 1.0;
struct BlockRanges {
    std::vector<double> nearest, farthest;
    std::vector<float> nearestReading, farthestReading;  // per view pixel, NaN where none; empty: not given
    RigidPose pose;
    bool known = false;  // false: nothing to go on, rays look from kNearestReading to their reach
};

/* The ranges of the blocks in `slots` seen from the depth camera at
 * `depthPose` (camera to model), with the readings of `depth` (the frame
 * fused there, as korvanel(2) returns it; null for none).  Blocks while
 * it works, on threads joined before it returns; throws std::bad_alloc
 * when memory is short. */
void findBlockRanges(const BlockVolume& volume, const CameraModel& model, const RigidPose& depthPose,
                     const std::vector<int32_t>& slots, const double* depth, BlockRanges& ranges);

/* Casts the view of `volume` from the depth camera at `depthPose` (camera
 * to model) into `view`, along each ray only within `ranges` where they
 * are known and were found from the same pose (else from kNearestReading
 * to the ray's reach; `ranges` may be null).  Blocks while it works, on
 * threads joined before it returns; false only when memory ran short. */
bool renderModelView(const BlockVolume& volume, const CameraModel& model, const RigidPose& depthPose,
                     const BlockRanges* ranges, ModelView& view);

/* The view shaded for a person to look at: kViewRows x kViewColumns bytes
 * row by row, each surface point lit from the camera (brighter the more
 * it faces it, from 40 edge-on to 255), 0 where no surface is.  `grey` is
 * the caller's.  Blocks while it works, on threads joined before it
 * returns; does not fail. */
void shadeModelView(const ModelView& view, uint8_t* grey);

/* The view in the model's own colours, lit as `grey` (shadeModelView's
 * of this view) is: kViewRows x kViewColumns pixels row by row, red,
 * green and blue bytes each, the colour of `volume` (the volume `view` was
 * cast from) at each surface point (trilinear over the eight voxels
 * around it) times the grey's light, the grey itself where those voxels
 * hold no colour, 0 where no surface is.  `rgb` is the caller's.  Blocks
 * while it works, on threads joined before it returns; does not fail. */
void colourModelView(const BlockVolume& volume, const ModelView& view, const uint8_t* grey, uint8_t* rgb);

#endif
