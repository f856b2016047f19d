/* The fusion's live pipeline: frame pairs fused (fusion.h) on a thread of
 * the fusion's own while the caller's thread takes the next pair and shows
 * the last, each pair's outcome and view handed back with it.  Every result
 * is the one fuseFrame and fusionViewImage give, in the order sent. */
#ifndef KORVANEL_FRAMES_FUSION_LIVE_H
#define KORVANEL_FRAMES_FUSION_LIVE_H

#include <stdint.h>

#include "scan/fusion.h"

/* Pairs that may be sent to a fusion and not yet awaited: one fusing, and
 * the next copied meanwhile, to be fused as soon as that one is awaited. */
constexpr int kPairsAhead = 2;

/* fuseFrame, and then fusionViewImage into the fusion's own picture (and
 * the pair's colour at the view's size beside it) when `wantView`, on the
 * fusion's own thread (started with its first pair sent, joined when the
 * fusion is freed), and with `inColour` that view in the model's own
 * colours too (colourModelView, model_view.h), so that the caller can take the next pair and show
 * the last meanwhile; returns at once, the pair and the pose copied.
 * Pairs are fused in the order sent: one sent while another is fusing
 * waits for that one to be awaited, so that each is fused from the pose
 * the last left.  Where that thread cannot be started a pair is
 * fused before sendFrame (or the await of the one before it) returns.
 * Until the pairs sent are awaited, nothing else may be asked of the
 * fusion but to send (up to kPairsAhead in all) or to free it (which waits
 * for the pair fusing; the one behind it is then dropped).  False, with
 * nothing sent, when kPairsAhead pairs sent are not yet awaited or memory
 * for the copy ran short. */
bool sendFrame(Fusion& fusion, const double* depth, const double* colour, const RigidPose* givenPose, bool wantView,
               bool inColour = false);

/* How many pairs sent have not yet been awaited (0 to kPairsAhead). */
int pairsSent(const Fusion& fusion);

/* Whether the oldest pair sent and not yet awaited was sent with
 * `wantView` (false when none is): whether awaitFrame will give its view. */
bool oldestSentWantsView(const Fusion& fusion);

/* Whether that pair was sent `inColour` too (false when none is). */
bool oldestSentInColour(const Fusion& fusion);

/* Waits for the oldest pair sent: its outcome, as fuseFrame's (the
 * volume's figures as that pair left them), and, where
 * it was sent with `wantView`, the view into `grey` (the caller's, as
 * fusionViewImage's; untouched otherwise) and, unless `colourImage` is
 * null, the pair's colour beside it at the view's size into that (the
 * caller's, kViewRows x kViewColumns x 3 bytes: every second pixel of
 * every second row of the image uprightImages makes, in its layout; black
 * for a pair sent without colour) and, unless `modelColour` is null,
 * where it was sent `inColour` too, the view in the model's colours into
 * that (the caller's, as colourModelView's rgb); the pair sent after it, if any, starts
 * fusing.  Blocks until that pair is fused; false when none was sent or
 * memory ran short (the pair then partly fused). */
bool awaitFrame(Fusion& fusion, FrameOutcome& outcome, uint8_t* grey, uint8_t* colourImage,
                uint8_t* modelColour = nullptr);

#endif
