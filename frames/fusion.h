/* Scanning a scene into a 3D model, frame by frame, on the CPU: a truncated
 * signed distance volume with colour, stored only where surfaces are (8^3
 * voxel blocks), the camera tracked against the model fused so far
 * (frame-to-model, projective data association, point to plane, coarse to
 * fine), and a triangle mesh out of it.  Frames are the module's capture
 * outputs; poses and the mesh are in the first frame's colour-camera
 * coordinates (x right, y down, z forward, metres).  Every result is the
 * same to the bit whatever the thread count. */
#ifndef KORVANEL_FRAMES_FUSION_H
#define KORVANEL_FRAMES_FUSION_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "point_cloud.h"

/* pi, which not every C library names. */
constexpr double kPi = 3.14159265358979323846;

/* A rigid motion: p' = rotation * p + translation (rotation row by row). */
struct RigidPose {
    double rotation[9];
    double translation[3];
};

/* What a volume covers and how finely: a box `size` metres from `origin`
 * (its corner of least x, y, z), in voxels of `voxel` metres. */
struct VolumeSpec {
    double voxel;
    double size[3];
    double origin[3];
};

/* Voxels a side of a block, and what a block costs. */
constexpr int kBlockSide = 8;
constexpr int kBlockVoxels = kBlockSide * kBlockSide * kBlockSide;
/* The distance band stored around a surface, in voxels. */
constexpr double kTruncationVoxels = 4;

/* The bytes a volume may hold at most, in blocks near surfaces: the
 * largest a 32-bit process can hope to allocate, else what a room at 1 cm
 * and an object at 2 mm need with room to spare. */
constexpr double kLargestVolumeBytes = sizeof(void*) == 4 ? 1.0e9 : 8.0e9;

/* Bytes one block of voxels takes. */
size_t blockBytes();

/* Why a volume spec cannot be used (its values, or a volume whose blocks
 * near a surface could outgrow kLargestVolumeBytes), or null when it can.
 * Does not fail. */
const char* volumeSpecProblem(const VolumeSpec& spec);

struct Fusion;
struct FusionDeleter {
    void operator()(Fusion* fusion) const;
};
using FusionHandle = std::unique_ptr<Fusion, FusionDeleter>;

/* A fusion over `spec` with the camera `model`: empty, owned by the caller.
 * Null when the spec has a problem (volumeSpecProblem) or memory is short.
 * Does not block. */
FusionHandle startFusion(const VolumeSpec& spec, const CameraModel& model);

/* What one frame came to. */
struct FrameOutcome {
    bool fused;          /* false: tracking lost, or no reading to fuse */
    bool lost;           /* tracking could not follow this frame */
    RigidPose colourPose; /* the colour camera's pose (camera to model) when fused */
};

/* Tracks the frame (depth and colour as korvanel(2) returns them) against
 * the model fused so far, unless `givenPose` (the colour camera's, camera
 * to model) is not null, and fuses it at that pose.  The first frame sets
 * the model's coordinates and is fused at the identity.  A frame tracking
 * cannot follow (too little of it matches the model, or the motion found
 * is implausibly large) is reported lost and not fused; the next frame is
 * tracked from the last pose fused.  Blocks while it works, on threads
 * joined before it returns.  False only when memory ran short. */
bool fuseFrame(Fusion& fusion, const double* depth, const double* colour, const RigidPose* givenPose,
               FrameOutcome& outcome);

/* The mean seconds per frame spent tracking and fusing so far. */
void fusionSeconds(const Fusion& fusion, double& tracking, double& fusing);

/* The triangle mesh of the surface fused so far: vertices (x, y, z, metres,
 * three doubles each), their colours (three bytes each) and faces (three
 * 0-based vertex numbers each, wound so that the right-hand normal points
 * out of the surface, toward the cameras that saw it).  Every vertex lies
 * on an edge between two voxels of opposite sign and is shared by every
 * face there: no vertex is repeated, and a closed surface comes out
 * watertight.  Blocks while it works.  False only when memory ran short. */
bool extractMesh(const Fusion& fusion, std::vector<double>& vertices, std::vector<uint8_t>& colours,
                 std::vector<uint32_t>& faces);

/* A rotation's unit quaternion x, y, z, w (w >= 0), and back. */
void quaternionFromRotation(const double* rotation, double* q);
void rotationFromQuaternion(const double* q, double* rotation);

#endif
