#include "scan/fusion.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <new>
#include <string>

#include "geometry/depth_reading.h"
#include "scan/fusion_state.h"
#include "scan/integration.h"
#include "scan/mesh.h"
#include "scan/model_view.h"
#include "scan/relocalisation.h"
#include "scan/tracking.h"
#include "support/task_team.h"

void FusionDeleter::operator()(Fusion* fusion) const { delete fusion; }

namespace {

using Clock = std::chrono::steady_clock;

// The model's view is cast again once this many pairs have been tracked
// against it and fused: the second is tracked against the view of the pose
// before the last, which keeps its own pose (a frame's motion is well
// within what tracking follows), and the cast is a quarter of a pair's
// work.  (Cast after every pair, the scans measured came within half a
// millimetre of the same trajectory errors.)
constexpr int kFusedPerView = 2;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool anyColour(const double* colour) {
    for (int k = 0; k < kColourSamples; ++k) {
        if (colour[k] != 0) return true;
    }
    return false;
}

// The depth camera's pose for the pair, false when it is not to be fused;
// `onView` whether it was found against the model's view as it stands;
// `depth` and `colour` become the pair as read at once where it was read
// while turning (unskewFrame), what the pair is fused as.
bool placeFrame(Fusion& f, const double*& depth, const double*& colour, const RigidPose* givenPose, RigidPose& pose,
                bool& onView) {
    onView = false;
    f.loss = kTooFewReadings;
    if (usableReadings(depth) < kLeastReadings) return false;
    // The depth camera's pose is the colour camera's after the depth
    // camera's place in it.
    if (givenPose != nullptr) {
        pose = composePoses(*givenPose, f.depthToColour);
        return true;
    }
    if (!f.started) {
        pose = f.depthToColour;  // the model's coordinates are the first colour camera's
        return true;
    }
    if (!f.viewCast) {
        if (!renderModelView(f.volume, f.model, f.depthPose, &f.ranges, f.view)) throw std::bad_alloc();
        f.viewCast = true;
    }
    // From the last pose on as the camera was moving (a hand's motion
    // changes little in a frame's time), turned as the colour image turned.
    const RigidPose guess = f.moving ? composePoses(f.depthPose, f.lastMotion) : f.depthPose;
    const RigidPose start = predictTurn(f.model, colour, f.depthPose, guess, f.tracking);
    // A pair read while turning, as read at once over the motion from the
    // last pose to `to`: what is tracked and fused.
    const double* const readDepth = depth;
    const double* const readColour = colour;
    const auto readAtOnce = [&](const RigidPose& to) {
        depth = readDepth;
        colour = readColour;
        if (f.moving && !f.confirming &&
            unskewFrame(f.model, composePoses(inversePose(f.depthPose), to), f.rowsRead, depth, colour, f.tracking)) {
            depth = f.tracking.unskewedDepth.data();
            if (colour != nullptr) colour = f.tracking.unskewedColour.data();
        }
    };
    readAtOnce(start);
    // After a loss, the pair before this one was placed from a kept view
    // and not fused: this one, tracked from there, confirms it (or not).
    if (f.confirming) {
        f.confirming = false;
        if (!renderModelView(f.volume, f.model, f.foundPose, nullptr, f.elsewhere)) throw std::bad_alloc();
        if (trackFrame(f.model, f.elsewhere, depth, colour, f.foundPose, f.tracking, pose, nullptr)) return true;
    } else if (trackFrame(f.model, f.view, depth, colour, start, f.tracking, pose, nullptr)) {
        onView = true;
        return true;
    } else if (memcmp(start.rotation, guess.rotation, sizeof start.rotation) != 0) {
        // The colour's turn can mislead where blur smears the image: from the
        // motion so far alone, the pair read at once over it.
        readAtOnce(guess);
        if (trackFrame(f.model, f.view, depth, colour, guess, f.tracking, pose, nullptr)) {
            onView = true;
            return true;
        }
    }
    // Lost from the last pose fused: tried again from the poses of the kept
    // views most like it, against the model as seen from each, and the one
    // that agrees best kept, to be confirmed by the next pair (a view alike
    // in small may be of another place that fits in part).
    f.loss = f.tracking.refusal;
    double best = HUGE_VAL;
    for (const RigidPose& from : likeliestPoses(f.kept, depth, colour)) {
        if (!renderModelView(f.volume, f.model, from, nullptr, f.elsewhere)) throw std::bad_alloc();
        RigidPose found;
        double disagreement;
        if (trackFrame(f.model, f.elsewhere, depth, colour, from, f.tracking, found, &disagreement) &&
            disagreement < best) {
            best = disagreement;
            f.foundPose = found;
            f.confirming = true;
        }
    }
    if (f.confirming) f.loss = kNotYetConfirmed;
    return false;
}

}  // namespace

namespace {

// The camera model's problems, each message made once from the bounds
// themselves: a camera's focal lengths and its centre, depth's then
// colour's, and a value not finite.
enum CameraProblem { kDepthFocal, kDepthCentre, kColourFocal, kColourCentre, kNotFinite };

const char* cameraProblemText(CameraProblem problem) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        const char* const cameras[2] = {"depth", "colour"};
        char text[300];
        for (const char* camera : cameras) {
            snprintf(text, sizeof text,
                     "the calibration's %s fx and fy must be from %g to %g pixels: no camera of this sensor's %d x %d "
                     "frames has other focal lengths",
                     camera, kLeastFocalPixels, kMostFocalPixels, kFrameColumns, kFrameRows);
            made.push_back(text);
            snprintf(text, sizeof text,
                     "the calibration's %s cx must be from 0 to %d and cy from 0 to %d pixels: the centre of a camera "
                     "of this sensor lies on its %d x %d image",
                     camera, kFrameColumns - 1, kFrameRows - 1, kFrameColumns, kFrameRows);
            made.push_back(text);
        }
        made.push_back("the calibration's values must all be finite numbers");
        return made;
    }();
    return texts[problem].c_str();
}

}  // namespace

const char* cameraModelProblem(const CameraModel& model) {
    const double* cameras[2] = {model.depth, model.colour};
    for (const double* camera : cameras) {
        const CameraProblem focal = camera == model.depth ? kDepthFocal : kColourFocal;
        for (int k = 0; k < 2; ++k) {
            if (!(camera[k] >= kLeastFocalPixels && camera[k] <= kMostFocalPixels)) return cameraProblemText(focal);
        }
        if (!(camera[2] >= 0 && camera[2] <= kFrameColumns - 1 && camera[3] >= 0 && camera[3] <= kFrameRows - 1)) {
            return cameraProblemText(static_cast<CameraProblem>(focal + 1));
        }
    }
    for (const double r : model.rotation) {
        if (!isfinite(r)) return cameraProblemText(kNotFinite);
    }
    for (const double t : model.translation) {
        if (!isfinite(t)) return cameraProblemText(kNotFinite);
    }
    return nullptr;
}

FusionHandle startFusion(const VolumeSpec& spec, const CameraModel& model, double budgetBytes) {
    // The spec's values only: refusing what cannot fit is the caller's to
    // say, and a volume that fills keeps what it fused.
    if (volumeSpecProblem(spec, HUGE_VAL) != nullptr || cameraModelProblem(model) != nullptr) return nullptr;
    FusionHandle f(new (std::nothrow) Fusion);
    if (f == nullptr || !startVolume(f->volume, spec, budgetBytes)) return nullptr;
    f->model = model;
    f->depthToColour = depthToColourPose(model);
    f->team.reset(startTaskTeam());
    return f;
}

void setRowsRead(Fusion& f, double seconds) { f.rowsRead = seconds; }

namespace {

bool fusePair(Fusion& f, const double* depth, const double* colour, const RigidPose* givenPose,
              FrameOutcome& outcome) {
    f.colourFused = false;
    const TaskTeamInUse team(f.team.get());
    if (colour != nullptr && !anyColour(colour)) colour = nullptr;
    const Clock::time_point started = Clock::now();
    RigidPose pose;
    bool placed, onView;
    const double* cameColour = colour;
    try {
        placed = placeFrame(f, depth, colour, givenPose, pose, onView);
    } catch (const std::bad_alloc&) {
        return false;
    }
    f.trackingSeconds += secondsSince(started);
    ++f.frames;
    const bool followed = f.lastFused;  // the pair before this one was fused
    f.lastFused = placed;
    if (!placed) {
        outcome.loss = f.loss;
        return true;
    }
    const Clock::time_point fusing = Clock::now();
    const bool whole = integrateFrame(f.volume, f.model, f.depthToColour, depth, colour, pose, f.integration, f.outside);
    // A pair placed otherwise (the first, one found again after a loss, one
    // at a given pose) may lie far from the view's pose: cast again.
    if (!onView || ++f.trackedOnView == kFusedPerView) {
        f.viewCast = false;
        f.trackedOnView = 0;
    }
    // (A pair resampled as read at once shows its colour as it came.)
    f.colourFused = whole && colour != nullptr && colour == cameColour;
    try {
        findBlockRanges(f.volume, f.model, pose, f.integration.frameBlocks, depth, f.ranges);
        keepView(f.kept, depth, colour, pose);
    } catch (const std::bad_alloc&) {
        return false;
    }
    f.fusingSeconds += secondsSince(fusing);
    if (!whole) return false;
    f.moving = f.started && followed && onView;
    if (f.moving) f.lastMotion = composePoses(inversePose(f.depthPose), pose);
    f.started = true;
    f.depthPose = pose;
    keepTurnImage(colour, f.tracking);
    outcome.fused = true;
    outcome.colourPose = composePoses(pose, inversePose(f.depthToColour));
    return true;
}

}  // namespace

bool fuseFrame(Fusion& f, const double* depth, const double* colour, const RigidPose* givenPose,
               FrameOutcome& outcome) {
    outcome = FrameOutcome{};
    const bool whole = fusePair(f, depth, colour, givenPose, outcome);
    // Read here, on the thread that fused the pair: the caller's thread
    // may read them while the next pair fuses.
    outcome.full = f.volume.full;
    outcome.outside = f.outside;
    return whole;
}

bool fusionViewImage(Fusion& f, uint8_t* grey) {
    memset(grey, 0, kViewRows * kViewColumns);
    if (!f.started) return true;
    const TaskTeamInUse team(f.team.get());
    if (!f.viewCast) {
        // The view the next pair is tracked against, cast here instead of
        // there: its time is tracking's.
        const Clock::time_point started = Clock::now();
        if (!renderModelView(f.volume, f.model, f.depthPose, &f.ranges, f.view)) return false;
        f.viewCast = true;
        f.trackingSeconds += secondsSince(started);
    }
    shadeModelView(f.view, grey);
    return true;
}

bool fusionFull(const Fusion& f) { return f.volume.full; }

int64_t fusionOutside(const Fusion& f) { return f.outside; }

void fusionSeconds(const Fusion& f, double& tracking, double& fusing) {
    tracking = f.frames > 0 ? f.trackingSeconds / f.frames : 0;
    fusing = f.frames > 0 ? f.fusingSeconds / f.frames : 0;
}

bool fusionMeshCount(const Fusion& f, MeshCount& count) { return countMesh(f.volume, count); }

bool fusionMesh(const Fusion& f, std::vector<double>& vertices, std::vector<uint8_t>& colours,
                std::vector<uint32_t>& faces, const MeshCount* counted) {
    const TaskTeamInUse team(f.team.get());
    return extractMesh(f.volume, vertices, colours, faces, counted);
}

// Saving a fusion and carrying it on: its state out and back, the blocks
// through the volume.

namespace {

// A rotation whose rows are within this of orthonormal, and turns (a
// determinant of +1), is one: products of many rotations drift by far
// less, a value changed in a file by far more.
constexpr double kRotationTolerance = 1e-6;

bool isRigidMotion(const RigidPose& p) {
    for (const double v : p.rotation) {
        if (!isfinite(v)) return false;
    }
    for (const double v : p.translation) {
        if (!isfinite(v)) return false;
    }
    const double* r = p.rotation;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double product = r[3 * i] * r[3 * j] + r[3 * i + 1] * r[3 * j + 1] + r[3 * i + 2] * r[3 * j + 2];
            if (!(fabs(product - (i == j ? 1 : 0)) <= kRotationTolerance)) return false;
        }
    }
    const double determinant = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                               r[2] * (r[3] * r[7] - r[4] * r[6]);
    return determinant > 0;
}

}  // namespace

void fusionCarry(const Fusion& f, FusionCarry& carry) {
    carry.spec = f.volume.spec;
    carry.model = f.model;
    carry.budgetBytes = static_cast<double>(f.volume.mostBlocks) * static_cast<double>(sizeof(Block));
    carry.started = f.started;
    carry.moving = f.moving;
    carry.lastFused = f.lastFused;
    carry.confirming = f.confirming;
    carry.full = f.volume.full;
    carry.depthPose = f.started ? f.depthPose : kIdentityPose;
    carry.lastMotion = f.moving ? f.lastMotion : kIdentityPose;
    carry.foundPose = f.confirming ? f.foundPose : kIdentityPose;
    carry.outside = f.outside;
    carry.frames = f.frames;
    carry.trackingSeconds = f.trackingSeconds;
    carry.fusingSeconds = f.fusingSeconds;
    carry.kept = f.kept;
}

const BlockVolume& fusionVolume(const Fusion& f) { return f.volume; }

const char* fusionCarryProblem(const FusionCarry& c, double budgetBytes) {
    if (const char* problem = volumeSpecProblem(c.spec, budgetBytes)) return problem;
    if (const char* problem = cameraModelProblem(c.model)) return problem;
    if (!isRigidMotion(c.depthPose) || !isRigidMotion(c.lastMotion) || !isRigidMotion(c.foundPose)) {
        return "a pose that is not a rigid motion";
    }
    if (!(c.budgetBytes >= 0) || c.outside < 0 || c.frames < 0 || c.frames > INT32_MAX ||
        !(c.trackingSeconds >= 0 && c.trackingSeconds < HUGE_VAL) || !(c.fusingSeconds >= 0 && c.fusingSeconds < HUGE_VAL)) {
        return "a count below zero or beyond its range";
    }
    if (c.moving && !c.started) return "motion without a pair fused";
    return keptViewsProblem(c.kept);
}

FusionHandle resumeFusion(const FusionCarry& c, double budgetBytes) {
    FusionHandle f = startFusion(c.spec, c.model, budgetBytes);
    if (f == nullptr) return nullptr;
    try {
        f->kept = c.kept;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    f->started = c.started;
    f->depthPose = c.depthPose;
    f->moving = c.moving;
    f->lastMotion = c.lastMotion;
    f->lastFused = c.lastFused;
    f->confirming = c.confirming;
    f->foundPose = c.foundPose;
    f->outside = c.outside;
    f->frames = static_cast<int>(c.frames);
    f->trackingSeconds = c.trackingSeconds;
    f->fusingSeconds = c.fusingSeconds;
    f->volume.full = c.full;
    return f;
}

Block* resumedBlock(Fusion& f, int64_t key) {
    BlockVolume& v = f.volume;
    if (key < 0 || key >= v.blocksAlong[0] * v.blocksAlong[1] * v.blocksAlong[2] || blockSlot(v, key) >= 0 ||
        v.blocks.size() >= v.mostBlocks) {
        return nullptr;
    }
    const bool full = v.full;
    const int32_t slot = makeBlock(v, key);
    v.full = full;
    return slot < 0 ? nullptr : v.blocks[static_cast<size_t>(slot)].get();
}
