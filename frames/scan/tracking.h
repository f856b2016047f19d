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
#include "geometry/frame_grid.h"
#include "geometry/point_cloud.h"

/* Why a frame pair was not fused (kNotLost: it was): too few usable
 * readings to place it at all; too little of it matched the model where
 * it landed on it; placed farther from where it was tracked from than a
 * hand moves a sensor in a frame's time; placed, but not agreeing with the
 * model (its points too far from the model's surface, or its brightness
 * another place's); or found again after a loss from a kept view, the
 * pose waiting for the next pair to confirm it before fusing resumes.
 * The numbers are the helpers' codes for them: never renumbered. */
enum PairLoss {
    kNotLost = 0,
    kTooFewReadings = 1,
    kTooLittleMatched = 2,
    kTooFarFromLastPose = 3,
    kDisagreed = 4,
    kNotYetConfirmed = 5,
};

/* What tracking keeps between frames so as not to allocate each time. */
struct TrackingScratch {
    PairLoss refusal = kNotLost;  // why trackFrame last refused its frame
    std::vector<double> smoothed;
    std::vector<float> points, normals;
    std::vector<float> luma, blurred;  // the frame's colour as brightness, on colour pixels
    std::vector<float> brightness;     // of each frame point, NaN where the colour camera missed it
    std::vector<float> viewBrightness;  // the view's brightness and its gradient, three a pixel (NaN gradient at its edges)
    // Small images of brightness (a pyramid, finest first) of the frame
    // last kept and of the frame being placed, for predictTurn.
    std::vector<float> keptImage, frameImage;
    bool imageKept = false;
    // The pair as read all at once (unskewFrame), and each row's turns
    // (row by row): the depth camera's from its row's time to the middle
    // row's and back, and the colour camera's back.
    std::vector<double> unskewedDepth, unskewedColour;
    double rowTurns[3][kFrameRows][9];
};

/* Keeps a small image of the colour camera's brightness (`colour` as
 * korvanel(2) returns it; null forgets any kept) in `scratch`: the frame
 * that predictTurn turns from.  Does not block; throws std::bad_alloc when
 * memory is short. */
void keepTurnImage(const double* colour, TrackingScratch& scratch);

/* The pair (`depth`, and `colour` unless null, as korvanel(2) returns them)
 * as the sensor would have taken it had it read all its rows at once, at
 * the time of its middle row, into scratch.unskewedDepth and
 * scratch.unskewedColour, given `motion`, the depth camera's motion over
 * one frame period (from the pose before to this one's, in its
 * coordinates), and `rowsRead`, the seconds each camera takes to read its
 * rows top to bottom: a turn of a few degrees a frame shears the image by
 * tens of pixels between its top and its bottom.  Only the turn is undone
 * (the translation in a row's time is a millimetre).  False, with nothing
 * made, where the motion moves the image's rows by less than a fraction
 * of a pixel.  Blocks while it works, on threads joined before it
 * returns; throws std::bad_alloc when memory is short. */
bool unskewFrame(const CameraModel& model, const RigidPose& motion, double rowsRead, const double* depth,
                 const double* colour, TrackingScratch& scratch);

/* The depth camera's pose for the pair with `colour`, predicted from
 * `kept` (the pose of the pair whose image was kept) and `guess`: guess's
 * translation, and the rotation that best carries the kept image onto this
 * colour (a turn moves the whole image alike whatever the depth, so it is
 * found before the depth is looked at, on images small enough that a
 * fast hand-held turn is a few pixels), searched from guess's.  `guess`
 * itself where no image is kept, `colour` is null, or the images do not
 * agree better turned.  Does not block; throws std::bad_alloc when memory
 * is short. */
RigidPose predictTurn(const CameraModel& model, const double* colour, const RigidPose& kept, const RigidPose& guess,
                      TrackingScratch& scratch);

/* The depth camera's pose (camera to model) for the frame pair `depth`,
 * `colour` (null for none: geometry alone), from `start` on, against
 * `view`, and, unless `disagreement` is null, how far it is from agreeing
 * with the view (0 a perfect fit; lower is better); false when the frame
 * cannot be placed: too little of it matches the model where it lands on
 * it, its points lie too far from the model's surface, its brightness
 * differs from the model's as much as that of another place would (where
 * it has the contrast to tell), or the motion found from `start` is more
 * than a hand moves a sensor between two frames (why, in
 * scratch.refusal: kTooLittleMatched, kTooFarFromLastPose or kDisagreed).  Blocks while it works,
 * on threads joined before it returns; throws std::bad_alloc when memory
 * is short. */
bool trackFrame(const CameraModel& model, const ModelView& view, const double* depth, const double* colour,
                const RigidPose& start, TrackingScratch& scratch, RigidPose& pose, double* disagreement);

#endif
