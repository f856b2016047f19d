/* The fusion's state, shared by the fusion driver (fusion.cpp) and its
 * live pipeline (fusion_live.cpp) and by nothing else. */
#ifndef KORVANEL_FRAMES_FUSION_STATE_H
#define KORVANEL_FRAMES_FUSION_STATE_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "geometry/colour_sample.h"
#include "scan/fusion.h"
#include "scan/fusion_live.h"
#include "scan/integration.h"
#include "scan/model_view.h"
#include "scan/relocalisation.h"
#include "scan/tracking.h"
#include "support/task_team.h"
#include "support/task_worker.h"

struct TeamStopper {
    void operator()(TaskTeam* team) const { stopTaskTeam(team); }
};

struct WorkerStopper {
    void operator()(TaskWorker* worker) const { stopTaskWorker(worker); }
};

// A pair sent to be fused on the fusion's own thread, and what it came to.
struct SentPair {
    Fusion* fusion;
    std::vector<double> depth, colour;
    bool hasColour = false, hasPose = false, wantView = false, inColour = false;
    RigidPose pose;
    bool whole = true;  // memory sufficed
    FrameOutcome outcome;
    uint8_t grey[kViewRows * kViewColumns];
    uint8_t modelColour[kColourPlanes * kViewRows * kViewColumns];
    uint8_t shownColour[kColourPlanes * kViewRows * kViewColumns];
};

struct Fusion {
    // Threads kept for the scan: a frame's score of parallel steps, each
    // a millisecond or two, would otherwise start and join threads each
    // time.
    std::unique_ptr<TaskTeam, TeamStopper> team;
    CameraModel model;
    BlockVolume volume;
    RigidPose depthToColour;  // a depth-camera point in the colour camera's coordinates
    double rowsRead = 0;      // seconds the sensor takes to read a frame's rows
    bool started = false;
    RigidPose depthPose;  // the last pair fused: depth camera to model
    RigidPose lastMotion;  // from the pair fused before it to it, in its camera's coordinates
    bool moving = false;   // lastMotion holds: the two pairs were fused one after the other
    bool lastFused = false;  // the last pair fed was fused
    PairLoss loss = kNotLost;  // and why not, where it was not
    // A pose found after a loss, from a kept view's, awaiting the next pair's
    // confirmation before fusing resumes there.
    bool confirming = false;
    RigidPose foundPose;
    ModelView view;       // the model as the camera saw it after a pair fused, cast when tracking needs it
    bool viewCast = false;
    int trackedOnView = 0;  // pairs fused, tracked against `view`, since it was cast
    int64_t outside = 0;  // readings fused that landed outside the box
    double trackingSeconds = 0, fusingSeconds = 0;
    int frames = 0;
    // Scratch, kept between frames.
    TrackingScratch tracking;
    KeptViews kept;     // small views of pairs fused, for finding the camera again
    ModelView elsewhere;  // the model cast from a kept view's pose
    IntegrationScratch integration;
    bool colourFused = false;  // the last pair's colour, fused as it came: the integration's bytes hold it
    BlockRanges ranges;  // of the blocks the last pair fused touched, from its pose
    // The pairs sent and not yet awaited, oldest first from `oldest`: the
    // oldest given to the worker, the one behind it given as the oldest is
    // awaited (so the worker starts it at once, its copy made meanwhile).
    SentPair sent[kPairsAhead];
    int oldest = 0, pending = 0;
    // Last, so that it is stopped (its pair fused) before anything it
    // uses goes.
    std::unique_ptr<TaskWorker, WorkerStopper> worker;
    bool workerTried = false;
};

#endif
