/* Finding the camera again after tracking lost it: small views of the
 * frames fused, kept with their poses as the scan goes wherever it had not
 * been, and a frame that cannot be followed from the last pose fused tried
 * from the poses of the kept views most like it.  Nothing here depends on
 * time or on chance: the same frames give the same choices. */
#ifndef KORVANEL_FRAMES_RELOCALISATION_H
#define KORVANEL_FRAMES_RELOCALISATION_H

#include <vector>

#include "geometry/point_cloud.h"
#include "geometry/rigid_pose.h"

/* A frame pair in small: mean depth (metres) and brightness over cells of
 * the frame, and the depth camera's pose it was fused at. */
struct KeptView {
    std::vector<float> depth, brightness;
    RigidPose depthPose;
};

struct KeptViews {
    std::vector<KeptView> views;
};

/* Keeps the pair (depth and colour as korvanel(2) returns them, colour
 * null for none) fused at `depthPose` when no kept view is near that pose
 * and fewer than the most kept are.  Does not block; throws std::bad_alloc
 * when memory is short. */
void keepView(KeptViews& kept, const double* depth, const double* colour, const RigidPose& depthPose);

/* The poses of the kept views most like the pair, best first (at most a
 * few).  Does not block; throws std::bad_alloc when memory is short. */
std::vector<RigidPose> likeliestPoses(const KeptViews& kept, const double* depth, const double* colour);

/* Why views read from elsewhere cannot be kept views of this code (more
 * than it keeps, cells other than it makes, a mean depth that is not a
 * reading, a brightness or a pose not finite), or null when
 * they can.  Does not fail. */
const char* keptViewsProblem(const KeptViews& kept);

#endif
