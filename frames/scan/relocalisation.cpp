#include "scan/relocalisation.h"

#include <math.h>

#include <algorithm>

#include "geometry/colour_sample.h"
#include "geometry/depth_reading.h"
#include "scan/model_view.h"

namespace {

// Cells of kCell x kCell pixels: 40 x 30 of them.
constexpr int kCell = 16;
constexpr int kCellColumns = kFrameColumns / kCell, kCellRows = kFrameRows / kCell;
// A view is kept where the camera is this far from every kept view's pose.
constexpr double kKeepDistance = 0.15;           // metres
constexpr double kKeepTurn = 15 * kPi / 180;     // radians
constexpr size_t kMostKept = 200;
// How many of the likeliest views are tried.
constexpr size_t kTried = 3;
// A difference of this much depth (metres) or brightness counts one.
constexpr double kDepthScale = 0.1, kBrightnessScale = 0.1;
// Views sharing fewer cells with readings than this share are unlike.
constexpr double kLeastShared = 0.3;

void viewOf(const double* depth, const double* colour, KeptView& view) {
    view.depth.assign(kCellColumns * kCellRows, 0);
    view.brightness.assign(kCellColumns * kCellRows, -1);
    for (int r = 0; r < kCellRows; ++r) {
        for (int c = 0; c < kCellColumns; ++c) {
            double metres = 0, light = 0;
            int readings = 0;
            for (int v = r * kCell; v < (r + 1) * kCell; ++v) {
                for (int u = c * kCell; u < (c + 1) * kCell; ++u) {
                    const double z = depth[v * kFrameColumns + u] * kMetresPerMillimetre;
                    if (usableReading(z)) metres += z, ++readings;
                    if (colour != nullptr) {
                        const double* rgb = &colour[kColourPlanes * (v * kFrameColumns + u)];
                        light += lumaOf(rgb[0], rgb[1], rgb[2]);
                    }
                }
            }
            const int cell = r * kCellColumns + c;
            if (readings > 0) view.depth[cell] = static_cast<float>(metres / readings);
            if (colour != nullptr) view.brightness[cell] = static_cast<float>(light / (kCell * kCell));
        }
    }
}

// How unlike two views are: the mean difference over cells both have
// readings in; HUGE_VAL when they share too few.
double unlikeness(const KeptView& a, const KeptView& b) {
    double sum = 0;
    int shared = 0;
    for (size_t k = 0; k < a.depth.size(); ++k) {
        if (a.depth[k] == 0 || b.depth[k] == 0) continue;
        double d = fabs(a.depth[k] - b.depth[k]) / kDepthScale;
        if (a.brightness[k] >= 0 && b.brightness[k] >= 0) d += fabs(a.brightness[k] - b.brightness[k]) / kBrightnessScale;
        sum += d;
        ++shared;
    }
    return shared >= kLeastShared * a.depth.size() ? sum / shared : HUGE_VAL;
}

}  // namespace

void keepView(KeptViews& kept, const double* depth, const double* colour, const RigidPose& depthPose) {
    if (kept.views.size() >= kMostKept) return;
    for (const KeptView& view : kept.views) {
        if (norm(poseOrigin(view.depthPose) - poseOrigin(depthPose)) < kKeepDistance &&
            turnBetween(view.depthPose, depthPose) < kKeepTurn) {
            return;
        }
    }
    KeptView view;
    viewOf(depth, colour, view);
    view.depthPose = depthPose;
    kept.views.push_back(std::move(view));
}

std::vector<RigidPose> likeliestPoses(const KeptViews& kept, const double* depth, const double* colour) {
    KeptView now;
    viewOf(depth, colour, now);
    std::vector<std::pair<double, size_t>> scored;
    for (size_t k = 0; k < kept.views.size(); ++k) {
        const double score = unlikeness(now, kept.views[k]);
        if (score < HUGE_VAL) scored.emplace_back(score, k);
    }
    // Ties go to the view kept first.
    std::sort(scored.begin(), scored.end());
    std::vector<RigidPose> poses;
    for (size_t k = 0; k < scored.size() && k < kTried; ++k) poses.push_back(kept.views[scored[k].second].depthPose);
    return poses;
}

const char* keptViewsProblem(const KeptViews& kept) {
    if (kept.views.size() > kMostKept) return "more kept views than a fusion keeps";
    for (const KeptView& view : kept.views) {
        if (view.depth.size() != kCellColumns * kCellRows || view.brightness.size() != view.depth.size()) {
            return "a kept view of other cells than a fusion makes";
        }
        for (size_t k = 0; k < view.depth.size(); ++k) {
            // A cell's mean depth is 0 (no reading) or a usable reading's;
            // its brightness a mean of lumas (-1: no colour), of whatever
            // colour the caller gave.
            if (!(view.depth[k] == 0 || usableReading(view.depth[k]))) return "a kept view's depth is not a reading";
            if (!isfinite(view.brightness[k])) return "a kept view's brightness is not finite";
        }
        for (const double v : view.depthPose.rotation) {
            if (!isfinite(v)) return "a kept view's pose is not finite";
        }
        for (const double v : view.depthPose.translation) {
            if (!isfinite(v)) return "a kept view's pose is not finite";
        }
    }
    return nullptr;
}
