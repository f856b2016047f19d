/* Scanning a scene into a 3D model, frame by frame, on the CPU: the
 * camera tracked against the model fused so far (tracking.h), each frame
 * fused into a block volume (integration.h) and the model's view cast
 * again every second frame (model_view.h), and a triangle mesh out of it
 * (mesh.h); fusion_live.h fuses on a thread of the fusion's own while the
 * caller goes on.  Frames are the module's capture outputs; poses and the
 * mesh are in the first fused frame's colour-camera coordinates (x right,
 * y down, z forward, metres).  Every result is the same to the bit
 * whatever the thread count. */
#ifndef KORVANEL_FRAMES_FUSION_H
#define KORVANEL_FRAMES_FUSION_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "scan/block_volume.h"
#include "scan/mesh.h"
#include "scan/relocalisation.h"
#include "scan/tracking.h"
#include "geometry/point_cloud.h"
#include "geometry/rigid_pose.h"

struct Fusion;
struct FusionDeleter {
    void operator()(Fusion* fusion) const;
};
using FusionHandle = std::unique_ptr<Fusion, FusionDeleter>;

/* The focal lengths a camera of this sensor's 640 x 480 frames may have,
 * in pixels: fields of view across from 127 to 14 degrees, far either side
 * of its cameras' 60 or so.  Beyond them a pixel's ray reaches across the
 * scene (a focal length of 1e-6 made rays of astronomical length, walked
 * for ever). */
constexpr double kLeastFocalPixels = kFrameColumns / 4.0, kMostFocalPixels = 4.0 * kFrameColumns;

/* Why a camera model cannot describe this sensor, or null when it can:
 * every value finite, each camera's focal lengths from kLeastFocalPixels
 * to kMostFocalPixels and its centre on its image (cx from 0 to 639, cy
 * from 0 to 479).  Does not fail. */
const char* cameraModelProblem(const CameraModel& model);

/* A fusion over `spec` with the camera `model` whose blocks may take up
 * to `budgetBytes` (volumeBudgetBytes(): what this host can give): empty,
 * owned by the caller.  Null when the spec's or the model's values have a
 * problem (volumeSpecProblem, which the caller asks first whether the
 * blocks near surfaces could outgrow the budget, and cameraModelProblem)
 * or memory is short; never throws.  Does not block. */
FusionHandle startFusion(const VolumeSpec& spec, const CameraModel& model, double budgetBytes);

/* Tells the fusion that its sensor reads each frame's rows top to bottom
 * over `seconds` (0, as started: all at once), so that a pair taken while
 * turning is tracked and fused as read at once (unskewFrame, tracking.h).
 * Does not block; does not fail. */
void setRowsRead(Fusion& fusion, double seconds);

/* What one frame pair came to: fused at colourPose (the colour camera's
 * pose, camera to model), or not, and why (loss, tracking.h's PairLoss:
 * kNotLost where fused; a pair not fused is lost by its own tracking's
 * reason, from the last pose fused or from the pose found before it, or
 * kNotYetConfirmed where a kept view placed it); and the volume's figures
 * once it was done with, fusionFull's and fusionOutside's then (the pair's
 * own, whatever the fusion has done since). */
struct FrameOutcome {
    bool fused = false;
    RigidPose colourPose = kIdentityPose;
    bool full = false;
    int64_t outside = 0;
    PairLoss loss = kNotLost;
};

/* Fuses a frame pair (depth and colour as korvanel(2) returns them) at
 * `givenPose` (the colour camera's, camera to model) where that is not
 * null, else at the pose tracking finds against the model so far.  A pair
 * with fewer than kLeastReadings usable readings is not fused.  The first
 * pair fused sets the model's coordinates and is fused at the identity;
 * after a pair that is not fused the next is tracked from the last pose
 * fused.  Colour null, or all zeros (a colour frame that did not come),
 * fuses the geometry and leaves the colours as they are.  Blocks wanted
 * beyond the volume's budget are not made (fusionFull then says so).
 * Blocks while it works, on threads joined before it returns; false only
 * when memory ran short (the pair then partly fused). */
bool fuseFrame(Fusion& fusion, const double* depth, const double* colour, const RigidPose* givenPose,
               FrameOutcome& outcome);

/* The model as the depth camera saw it at the pose of the last pair fused
 * or of the one before (the view the next pair is tracked against: cast
 * again once two pairs tracked against it are fused, or one placed
 * otherwise), shaded: kViewRows x kViewColumns bytes row by row, a surface
 * brighter the more it faces the camera, 0 where no surface is; all 0
 * before a pair is fused.  `grey` is the caller's.  Blocks while it casts
 * the view, on threads joined before it returns; false only when memory
 * ran short. */
bool fusionViewImage(Fusion& fusion, uint8_t* grey);

/* Whether the volume's budget ran out: some surface seen was not fused.
 * Only while no pair sent (fusion_live.h) is fusing: a pair's own figures
 * come with its outcome. */
bool fusionFull(const Fusion& fusion);

/* The readings of the pairs fused so far that landed outside the volume's
 * box (never any without one).  Only while no pair sent is fusing, as
 * fusionFull. */
int64_t fusionOutside(const Fusion& fusion);

/* The mean seconds per frame pair fed spent tracking and fusing so far
 * (the model's view cast for fusionViewImage counts as tracking's: it is
 * the view the next pair is tracked against). */
void fusionSeconds(const Fusion& fusion, double& tracking, double& fusing);

/* What the mesh of the surface fused so far comes to, counted before it
 * is made (countMesh, mesh.h: the caller can see whether the memory left
 * holds it, meshBytes).  Blocks while it counts; false only when memory
 * ran short.  The fusion is left as it was either way. */
bool fusionMeshCount(const Fusion& fusion, MeshCount& count);

/* The mesh of the surface fused so far, as extractMesh (mesh.h) gives it,
 * made to `counted` (fusionMeshCount's since the last pair; counted here
 * where null).  Blocks while it works; false only when memory ran short,
 * the fusion left as it was (it can be meshed again once memory is
 * freed). */
bool fusionMesh(const Fusion& fusion, std::vector<double>& vertices, std::vector<uint8_t>& colours,
                std::vector<uint32_t>& faces, const MeshCount* counted = nullptr);

/* What a fusion carries from one pair to the next besides its blocks: its
 * volume and camera, the last pose fused and the motion into it, where
 * relocalisation stands, its counts and the views it keeps.  For saving a
 * scan and carrying it on later (io/fusion_file.h); the model's view and
 * the tracking's images are made again from these as the next pair comes. */
struct FusionCarry {
    VolumeSpec spec;
    CameraModel model;
    double budgetBytes;
    bool started, moving, lastFused, confirming, full;
    RigidPose depthPose;   // the last pair fused: depth camera to model
    RigidPose lastMotion;  // from the pair before it to it, in its camera's coordinates (while `moving`)
    RigidPose foundPose;   // found after a loss, awaiting the next pair's confirmation (while `confirming`)
    int64_t outside, frames;
    double trackingSeconds, fusingSeconds;  // in all, over `frames`
    KeptViews kept;
};

/* The fusion's carry (the kept views copied), its blocks read through
 * fusionVolume.  Nothing sent may be awaited (pairsSent 0).  Does not
 * block; throws std::bad_alloc when memory is short. */
void fusionCarry(const Fusion& fusion, FusionCarry& carry);

/* The fusion's volume, to read its blocks (in slot order: the order they
 * were made).  Owned by the fusion. */
const BlockVolume& fusionVolume(const Fusion& fusion);

/* Why a carry read from elsewhere cannot be carried on here (its spec or
 * camera, a pose that is not a rigid motion, a count below zero, its kept
 * views), or null when it can, with blocks up to `budgetBytes`.  Does not
 * fail. */
const char* fusionCarryProblem(const FusionCarry& carry, double budgetBytes);

/* A fusion carrying on from `carry` (which fusionCarryProblem passes) with
 * no blocks yet, its blocks up to `budgetBytes`: owned by the caller, who
 * puts back the blocks with resumedBlock before anything else.  Null when
 * memory is short; never throws.  Does not block. */
FusionHandle resumeFusion(const FusionCarry& carry, double budgetBytes);

/* The block with `key` made in a fusion being resumed, all unseen, for
 * the caller to fill; blocks put back in the order they were read keep
 * their slots.  Null where the key is outside the box, the block was made
 * already, or the budget is spent.  Throws std::bad_alloc when memory is
 * short (the fusion then as it was). */
Block* resumedBlock(Fusion& fusion, int64_t key);

#endif
