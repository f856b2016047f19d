/* Point clouds from a captured frame pair: the compiled core behind
 * korvanel_pointcloud.  Plain functions over the module's output layout (the
 * sensor's pixels row by row, colour as red, green, blue triplets); no state,
 * no allocation but the z-buffer the caller lends. */
#ifndef KORVANEL_FRAMES_POINT_CLOUD_H
#define KORVANEL_FRAMES_POINT_CLOUD_H

#include <stddef.h>
#include <stdint.h>

#include "geometry/frame_grid.h"

/* The camera model as korvanel_calibration gives it, flattened: depth fx, fy,
 * cx, cy; colour fx, fy, cx, cy; the rotation's nine elements column by
 * column; the translation in metres. */
constexpr int kCameraModelValues = 20;

struct CameraModel {
    double depth[4];
    double colour[4];
    double rotation[9]; /* column-major, as the host stores a 3 x 3 matrix */
    double translation[3];
};

/* A point counts as seen when its distance from the colour camera is at most
 * kHiddenScale times that of the nearest point on its colour pixel, plus
 * kHiddenMargin metres (3 cm and 2%: more than a surface's own slope across a
 * pixel, less than the gap behind any object). */
constexpr double kHiddenScale = 1.02;
constexpr double kHiddenMargin = 0.03;

/* The model from its kCameraModelValues flat values.  Does not fail. */
CameraModel cameraModelFromValues(const double* values);

/* The number of depth pixels with a reading (> 0) in a depth output. */
size_t countDepthReadings(const double* depth);

/* What buildPointCloud and alignFrames work in: the nearest distance on each
 * colour pixel and, per depth pixel, where it landed and how far from the
 * colour camera.  About 6 MB; lent by the caller.  The work is spread over
 * threads (parallel_tasks.h) that are all joined before either returns. */
struct PointCloudScratch {
    double nearest[kFramePixels];
    double distance[kFramePixels];
    int32_t landing[kFramePixels];
};

/* Fills the point cloud of a depth output with `points` readings (from
 * countDepthReadings): xyz (points x 3, column-major, metres), pixel
 * (1-based upright linear indices, ascending) and seen (1 where the colour
 * camera sees the point).  With colour (else null), rgb (points x 3,
 * column-major) gets each seen point's colour, 0 elsewhere; rgb may be null.
 * Does not block, allocate or fail. */
void buildPointCloud(const double* depth, const double* colour, const CameraModel& model, size_t points,
                     double* xyz, uint8_t* rgb, double* pixel, uint8_t* seen, PointCloudScratch& scratch);

/* The two aligned images of a frame pair, upright and column-major:
 * colourOnDepth (480 x 640 x 3) the colour buildPointCloud gives each depth
 * pixel (0 without a reading, unseen, or without colour: colour null), and
 * depthOnColour (480 x 640) for each colour pixel the millimetres along the
 * colour camera's axis of the nearest depth point landing on it, 0 where
 * none does.  Either output may be null.  Does not block, allocate or fail. */
void alignFrames(const double* depth, const double* colour, const CameraModel& model, uint8_t* colourOnDepth,
                 double* depthOnColour, PointCloudScratch& scratch);

/* The upright images of a frame pair, as korvanel_images gives them:
 * depthImage (480 x 640 doubles, column-major) from a depth output and
 * colourImage (480 x 640 x 3 uint8, column-major, planes red, green, blue;
 * samples made bytes by colourSampleByte) from a colour output.  Either
 * input may be null, and its output is then left alone.  Does not block,
 * allocate or fail. */
void uprightImages(const double* depth, const double* colour, double* depthImage, uint8_t* colourImage);

#endif
