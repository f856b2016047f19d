#include "scan/tracking.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "geometry/bilinear.h"
#include "geometry/colour_sample.h"
#include "geometry/depth_reading.h"
#include "support/parallel_tasks.h"

namespace {

// Coarse (a quarter of the pixels each way) to fine (a half).
constexpr int kLevels = 2;
constexpr int kLevelStride[kLevels] = {4, 2};
constexpr int kLevelIterations[kLevels] = {5, 6};
// The fine level keeps every second of its points, alternate rows offset
// by one (a checkerboard): as many constraints as the motion needs from
// each part of the frame at half the cost.  A kept point's neighbours
// kFrameNormalStep (even) along, which give its normal, are kept too, and
// so is every point of the coarse level, at twice the fine stride.
constexpr bool kLevelCheckered[kLevels] = {false, true};
// The first column of row r of a level kept, and the step to the next.
inline int firstColumn(bool checkered, int r) { return checkered ? r % 2 : 0; }
inline int columnStep(bool checkered) { return checkered ? 2 : 1; }
constexpr double kMatchDistance[kLevels] = {0.10, 0.05};  // metres
constexpr double kMatchCosine = 0.707;                     // normals within 45 degrees
// Neighbouring points further apart (metres) are on two surfaces, not one.
constexpr double kEdgeJump = 0.05;
constexpr int kFrameNormalStep = 2;
// The depth is smoothed over kSmoothRadius pixels each way, among readings
// within kEdgeJump of the pixel's own (an edge stays), only on the pixels
// the levels read: the fine level's kept points.
constexpr int kSmoothRadius = 3;
constexpr int kSmoothStride = kLevelStride[1];
static_assert(kLevelStride[0] == 2 * kLevelStride[1] && kFrameNormalStep % 2 == 0 && kLevelCheckered[1] &&
                  !kLevelCheckered[0],
              "the fine level's kept points hold the coarse level's and their own neighbours");
// A frame counts as lost when less than this share of its points landing
// on the model match it, fewer than kLeastReadings match, the residual is
// larger, or the motion is more than a hand moves a sensor in a frame.
constexpr double kLeastMatched = 0.5;
constexpr double kLargestResidual = 0.02;         // metres, root mean square
constexpr double kLargestStep = 0.15;             // metres
constexpr double kLargestTurn = 15 * kPi / 180;  // radians
// Robust weights: a point-to-plane residual of kRobustScale metres counts
// half (Cauchy), so that readings far from the model (a thing that moved)
// barely pull; coarse levels allow more.
constexpr double kRobustScale[kLevels] = {0.02, 0.005};
// The brightness term beside the geometric one: its squared differences
// (0..1) weigh kColourShare of a squared metre, which keeps the two of like
// strength on textured surfaces (brightness changes of a few hundredths a
// pixel, readings within millimetres); differences beyond kColourOutlier
// are of another surface or a changed light and are left out, and those
// beyond kColourScale count less (Huber).
constexpr double kColourShare = 0.03;
constexpr double kColourOutlier = 0.3;
constexpr double kColourScale = 0.1;
// The frame's brightness is blurred over kBlurRadius pixels each way, to
// the detail the model's voxels hold.
constexpr int kBlurRadius = 2;
// A frame agrees in brightness when the root mean square of its
// differences from the model is under kLargestColourShare of its own
// contrast (the standard deviation of its brightness where compared), once
// that contrast is at least kLeastContrast.  kLargestColourShare is half of
// sqrt 2: half way from agreement to what a wrong place gives on any
// texture (measured: 0.01 on the synthetic wall, at most 0.45 on a
// hand-held real sequence's pairs; 1.3 to 1.4 on the wall jumped along).
constexpr double kLargestColourShare = 0.7071;
constexpr double kLeastContrast = 0.02;
// Bands of rows each task sums on its own, added in band order
// (runInBandOrder): the sums are the same whatever the thread count.  A
// band is every kBands-th row, so that each thread's run of bands spreads
// over the whole frame (the rows of a floor near the camera cost more than
// those of a far wall).
constexpr int kBands = 16;
// A level's iterations stop once a step moves the camera by less than
// this (radians, metres): near the end each step is under half the one
// before, so what is left is less than the last step, far below what a
// reading can tell; the fine level mostly stops after three of its six.
constexpr double kConvergedStep = 5e-5;
// The unknowns: a small rotation and a translation.
constexpr int kUnknowns = 6;
constexpr int kUpperTriangle = kUnknowns * (kUnknowns + 1) / 2;

struct SmoothJob {
    const double* depth;
    double* smoothed;
};

KORVANEL_SCAN_TASK void smoothRow(int row, void* context) {
    const SmoothJob& job = *static_cast<SmoothJob*>(context);
    const double jump = kEdgeJump / kMetresPerMillimetre;
    const int v = row * kSmoothStride;
    // The fine level's kept points, on its grid.
    const bool checkered = kLevelCheckered[kLevels - 1];
    for (int u = firstColumn(checkered, row) * kSmoothStride; u < kFrameColumns;
         u += columnStep(checkered) * kSmoothStride) {
        const double centre = job.depth[v * kFrameColumns + u];
        double sum = 0;
        int n = 0;
        for (int dv = -kSmoothRadius; dv <= kSmoothRadius && centre > 0; ++dv) {
            const int r = v + dv;
            if (r < 0 || r >= kFrameRows) continue;
            for (int du = -kSmoothRadius; du <= kSmoothRadius; ++du) {
                const int c = u + du;
                if (c < 0 || c >= kFrameColumns) continue;
                const double d = job.depth[r * kFrameColumns + c];
                if (d > 0 && fabs(d - centre) < jump) sum += d, ++n;
            }
        }
        job.smoothed[v * kFrameColumns + u] = n > 0 ? sum / n : 0;
    }
}

// The frame's points (depth camera coordinates) at a level's stride, their
// normals from their neighbours kFrameNormalStep to the right and below,
// turned toward the camera (-z; NaN at edges, neighbours more than
// kEdgeJump apart, and where a neighbour is missing), and with the colour
// their brightness: each a run of tasks over the level's rows.
struct LevelJob {
    const CameraModel* model;
    const double* depth;
    RigidPose depthToColour;
    int stride, columns, rows;
    bool checkered;
    bool brightness;
    TrackingScratch* scratch;
};

KORVANEL_SCAN_TASK void pointRow(int r, void* context) {
    const LevelJob& job = *static_cast<LevelJob*>(context);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float* row = &job.scratch->points[3 * r * job.columns];
    std::fill(row, row + 3 * job.columns, nan);
    for (int c = firstColumn(job.checkered, r); c < job.columns; c += columnStep(job.checkered)) {
        const double z = job.depth[(r * job.stride) * kFrameColumns + c * job.stride] * kMetresPerMillimetre;
        if (!usableReading(z)) continue;
        const Vec3 p = z * pixelRay(job.model->depth, c * job.stride, r * job.stride);
        float* out = &job.scratch->points[3 * (r * job.columns + c)];
        out[0] = static_cast<float>(p.x), out[1] = static_cast<float>(p.y), out[2] = static_cast<float>(p.z);
    }
}

KORVANEL_SCAN_TASK void normalAndBrightnessRow(int r, void* context) {
    const LevelJob& job = *static_cast<LevelJob*>(context);
    TrackingScratch& s = *job.scratch;
    const int step = kFrameNormalStep, columns = job.columns;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::fill(&s.normals[3 * r * columns], &s.normals[3 * r * columns] + 3 * columns, nan);
    if (job.brightness) std::fill(&s.brightness[r * columns], &s.brightness[r * columns] + columns, nan);
    const int first = firstColumn(job.checkered, r), next = columnStep(job.checkered);
    for (int c = first; r + step < job.rows && c + step < columns; c += next) {
        const float* p = &s.points[3 * (r * columns + c)];
        const float* right = p + 3 * step;
        const float* down = p + 3 * step * columns;
        if (std::isnan(p[2]) || std::isnan(right[2]) || std::isnan(down[2])) continue;
        const Vec3 a = {right[0] - p[0], right[1] - p[1], right[2] - p[2]};
        const Vec3 b = {down[0] - p[0], down[1] - p[1], down[2] - p[2]};
        if (norm(a) > step * kEdgeJump || norm(b) > step * kEdgeJump) continue;  // an edge is no surface
        Vec3 n = cross(b, a);
        const double length = norm(n);
        if (length == 0) continue;
        n = (1 / length) * n;
        if (n.z > 0) n = -1 * n;
        float* out = &s.normals[3 * (r * columns + c)];
        out[0] = static_cast<float>(n.x), out[1] = static_cast<float>(n.y), out[2] = static_cast<float>(n.z);
    }
    // The brightness of each point where the colour camera saw it.
    for (int c = first; job.brightness && c < columns; c += next) {
        const int k = r * columns + c;
        const float* p = &s.points[3 * k];
        if (std::isnan(p[2])) continue;
        const Vec3 at = transformPoint(job.depthToColour, {p[0], p[1], p[2]});
        if (at.z <= 0) continue;
        double u, v, value;
        projectPoint(job.model->colour, at, u, v);
        if (bilinearValues<1>(s.luma.data(), kFrameColumns, kFrameRows, u, v, &value)) {
            s.brightness[k] = static_cast<float>(value);
        }
    }
}

// The level's points, normals and brightness in scratch.
void levelPoints(const CameraModel& model, const double* depth, const RigidPose& depthToColour, int level,
                 bool brightness, TrackingScratch& s) {
    const int stride = kLevelStride[level];
    LevelJob job{&model, depth, depthToColour, stride, kFrameColumns / stride, kFrameRows / stride,
                 kLevelCheckered[level], brightness, &s};
    const size_t count = static_cast<size_t>(job.columns) * job.rows;
    // Each row's tasks write all of its entries, NaN where none.
    s.points.resize(3 * count);
    s.normals.resize(3 * count);
    if (brightness) s.brightness.resize(count);
    runTasks(job.rows, pointRow, &job);
    runTasks(job.rows, normalAndBrightnessRow, &job);
}

struct LumaJob {
    const double* colour;
    TrackingScratch* scratch;
};

// Each row's brightness, then a box blur, rows then columns: the first
// pass (a row's brightness and its blur across) and the second (down) are
// each a task a row.
KORVANEL_SCAN_TASK void lumaAcross(int v, void* context) {
    const LumaJob& job = *static_cast<LumaJob*>(context);
    TrackingScratch& s = *job.scratch;
    for (int u = 0; u < kFrameColumns; ++u) {
        const double* rgb = &job.colour[kColourPlanes * (v * kFrameColumns + u)];
        s.luma[v * kFrameColumns + u] = static_cast<float>(lumaOf(rgb[0], rgb[1], rgb[2]));
    }
    for (int u = 0; u < kFrameColumns; ++u) {
        double sum = 0;
        int n = 0;
        for (int du = -kBlurRadius; du <= kBlurRadius; ++du) {
            const int c = u + du;
            if (c >= 0 && c < kFrameColumns) sum += s.luma[v * kFrameColumns + c], ++n;
        }
        s.blurred[v * kFrameColumns + u] = static_cast<float>(sum / n);
    }
}

KORVANEL_SCAN_TASK void blurDown(int v, void* context) {
    TrackingScratch& s = *static_cast<LumaJob*>(context)->scratch;
    for (int u = 0; u < kFrameColumns; ++u) {
        double sum = 0;
        int n = 0;
        for (int dv = -kBlurRadius; dv <= kBlurRadius; ++dv) {
            const int r = v + dv;
            if (r >= 0 && r < kFrameRows) sum += s.blurred[r * kFrameColumns + u], ++n;
        }
        s.luma[v * kFrameColumns + u] = static_cast<float>(sum / n);
    }
}

// The view's brightness and its gradient (central differences), side by
// side for each view pixel: the brightness term reads all three at once.
// A task a view row, each writing all of its row (NaN gradients at the
// view's edges).
struct ViewBrightnessJob {
    const float* intensity;
    float* field;
};

void viewBrightnessRow(int r, void* context) {
    const ViewBrightnessJob& job = *static_cast<ViewBrightnessJob*>(context);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float* i = job.intensity;
    const bool inner = r > 0 && r + 1 < kViewRows;
    for (int c = 0; c < kViewColumns; ++c) {
        const int k = r * kViewColumns + c;
        float* out = &job.field[3 * k];
        out[0] = i[k];
        if (inner && c > 0 && c + 1 < kViewColumns) {
            out[1] = (i[k + 1] - i[k - 1]) / 2;
            out[2] = (i[k + kViewColumns] - i[k - kViewColumns]) / 2;
        } else {
            out[1] = out[2] = nan;
        }
    }
}

// The frame's depth smoothed (scratch.smoothed) and, where `colour` is
// given, its blurred brightness (scratch.luma) and the view's brightness
// field (scratch.viewBrightness): the depth and the colour are read apart,
// and so are the blur's second pass and the view, so each two are one run.
void prepareFrame(const double* rawDepth, const double* colour, const ModelView& view, TrackingScratch& scratch) {
    scratch.smoothed.resize(kFramePixels);
    SmoothJob smoothing{rawDepth, scratch.smoothed.data()};
    constexpr int kSmoothRows = kFrameRows / kSmoothStride;
    if (colour == nullptr) {
        runTasks(kSmoothRows, smoothRow, &smoothing);
        return;
    }
    scratch.luma.resize(kFramePixels);
    scratch.blurred.resize(kFramePixels);
    scratch.viewBrightness.resize(3 * kViewRows * kViewColumns);
    LumaJob luma{colour, &scratch};
    ViewBrightnessJob field{view.intensity.data(), scratch.viewBrightness.data()};
    // The tasks throw nothing.
    runTasksTogether(kSmoothRows, smoothRow, &smoothing, kFrameRows, lumaAcross, &luma);
    runTasksTogether(kFrameRows, blurDown, &luma, kViewRows, viewBrightnessRow, &field);
}

// The point-to-plane normal equations of one band of rows, and what it
// matched.
struct NormalEquations {
    double a[kUpperTriangle];  // upper triangle, row by row
    double b[kUnknowns];
    double squares;
    int matched;
    int eligible;  // frame points that landed on the model
    // The brightness compared: the squared differences (each at most
    // kColourOutlier's square), and the frame's own brightness there (its
    // sum and sum of squares, for its contrast).
    double colourSquares, colourSum, colourSumSquares;
    int colourCompared;
};

struct IcpJob {
    const ModelView* view;
    const TrackingScratch* scratch;
    double camera[4];
    RigidPose estimate;
    RigidPose modelToView;
    int columns, rows;
    double matchDistance;
    double robustScale;
    bool checkered;
    bool brightness;  // the brightness term is on
    NormalEquations bands[kBands];
};

// The term's weight times each of its derivatives once (the products are
// those weight * j[a] * j[b] makes, left to right), then every sum of the
// upper triangle in full, without a loop's counters (this runs twice for
// each point each iteration).
inline void addTerm(NormalEquations& s, const double* j, double residual, double weight) {
    double weighted[kUnknowns];
    for (int a = 0; a < kUnknowns; ++a) weighted[a] = weight * j[a];
    double* row = s.a;
#pragma GCC unroll 6
    for (int a = 0; a < kUnknowns; ++a) {
#pragma GCC unroll 6
        for (int b = a; b < kUnknowns; ++b) row[b - a] += weighted[a] * j[b];
        row += kUnknowns - a;
        s.b[a] -= weighted[a] * residual;
    }
}

// The brightness term of one frame point landing at (pu, pv) in the view,
// at `inView` in the view camera's coordinates, `p` in the model's.
void addBrightness(const IcpJob& job, NormalEquations& s, double brightness, Vec3 p, Vec3 inView, double pu,
                   double pv) {
    double field[3];
    if (!bilinearValues<3>(job.scratch->viewBrightness.data(), kViewColumns, kViewRows, pu, pv, field)) return;
    const double seen = field[0], gu = field[1], gv = field[2];
    const double residual = seen - brightness;
    s.colourSquares += std::min(residual * residual, kColourOutlier * kColourOutlier);
    s.colourSum += brightness;
    s.colourSumSquares += brightness * brightness;
    ++s.colourCompared;
    if (fabs(residual) > kColourOutlier) return;
    // d residual / d point, in the view camera's coordinates, then the
    // model's.
    const double fx = job.camera[0], fy = job.camera[1], iz = 1 / inView.z;
    const Vec3 inViewGradient = {gu * fx * iz, gv * fy * iz, -(gu * fx * inView.x + gv * fy * inView.y) * iz * iz};
    const RigidPose& m = job.modelToView;
    const Vec3 g = {m.rotation[0] * inViewGradient.x + m.rotation[3] * inViewGradient.y + m.rotation[6] * inViewGradient.z,
                    m.rotation[1] * inViewGradient.x + m.rotation[4] * inViewGradient.y + m.rotation[7] * inViewGradient.z,
                    m.rotation[2] * inViewGradient.x + m.rotation[5] * inViewGradient.y + m.rotation[8] * inViewGradient.z};
    const Vec3 w = cross(p, g);
    const double j[kUnknowns] = {w.x, w.y, w.z, g.x, g.y, g.z};
    const double huber = fabs(residual) <= kColourScale ? 1 : kColourScale / fabs(residual);
    addTerm(s, j, residual, kColourShare * huber);
}

KORVANEL_SCAN_TASK void icpTask(int band, void* context) {
    IcpJob& job = *static_cast<IcpJob*>(context);
    // Summed on this thread's stack, stored once: bands side by side in
    // the job share cache lines, which two threads writing term by term
    // would pass back and forth.
    NormalEquations s;
    memset(&s, 0, sizeof s);
    for (int r = band; r < job.rows; r += kBands) {
        for (int c = firstColumn(job.checkered, r); c < job.columns; c += columnStep(job.checkered)) {
            const int at = r * job.columns + c;
            const float* sp = &job.scratch->points[3 * at];
            if (std::isnan(sp[2])) continue;
            const Vec3 p = transformPoint(job.estimate, {sp[0], sp[1], sp[2]});
            const Vec3 inView = transformPoint(job.modelToView, p);
            if (inView.z <= 0) continue;
            double pu, pv;
            projectPoint(job.camera, inView, pu, pv);
            if (job.brightness && !std::isnan(job.scratch->brightness[at])) {
                addBrightness(job, s, job.scratch->brightness[at], p, inView, pu, pv);
            }
            const float* sn = &job.scratch->normals[3 * at];
            int u, v;
            if (std::isnan(sn[0]) || !nearestPixel(pu, pv, kViewColumns, kViewRows, u, v)) continue;
            const float* mp = &job.view->points[3 * (v * kViewColumns + u)];
            const float* mn = &job.view->normals[3 * (v * kViewColumns + u)];
            if (std::isnan(mn[0])) continue;
            ++s.eligible;
            const Vec3 n = rotateVector(job.estimate, {sn[0], sn[1], sn[2]});
            const Vec3 q = {mp[0], mp[1], mp[2]}, m = {mn[0], mn[1], mn[2]};
            if (norm(p - q) > job.matchDistance || dot(n, m) < kMatchCosine) continue;
            const double residual = dot(m, p - q);
            const Vec3 w = cross(p, m);
            const double j[kUnknowns] = {w.x, w.y, w.z, m.x, m.y, m.z};
            const double scaled = residual / job.robustScale;
            addTerm(s, j, residual, 1 / (1 + scaled * scaled));
            s.squares += residual * residual;
            ++s.matched;
        }
    }
    job.bands[band] = s;
}

// Whether the frame's brightness agrees with the model's where it landed:
// the differences small beside the frame's own contrast there.  Placed
// wrongly on a textured surface, brightness at one place is compared with
// that at another, and the differences are as large as the contrast
// itself (sqrt 2 of it, uncorrelated); placed rightly, they are the
// sensor's noise and the model's blur.  Where the frame has too little
// contrast (or no colour) brightness cannot tell, and geometry alone
// decides.  `share` is the differences' root mean square over the
// contrast (0 where brightness cannot tell).
bool brightnessAgrees(const NormalEquations& total, double& share) {
    share = 0;
    if (total.colourCompared < kLeastReadings) return true;
    const double mean = total.colourSum / total.colourCompared;
    const double contrast = total.colourSumSquares / total.colourCompared - mean * mean;
    if (!(contrast > kLeastContrast * kLeastContrast)) return true;
    share = sqrt(total.colourSquares / total.colourCompared / contrast);
    return share < kLargestColourShare;
}

// Solves the normal equations (upper triangle given) by Cholesky; false
// when they are not positive definite (too little constrains the motion).
bool solveNormalEquations(const double* upper, const double* b, double* x) {
    double m[kUnknowns][kUnknowns], l[kUnknowns][kUnknowns] = {};
    int k = 0;
    for (int i = 0; i < kUnknowns; ++i) {
        for (int j = i; j < kUnknowns; ++j) m[i][j] = m[j][i] = upper[k++];
    }
    for (int i = 0; i < kUnknowns; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = m[i][j];
            for (int p = 0; p < j; ++p) sum -= l[i][p] * l[j][p];
            if (i == j) {
                if (!(sum > 1e-12)) return false;
                l[i][i] = sqrt(sum);
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    }
    double y[kUnknowns];
    for (int i = 0; i < kUnknowns; ++i) {
        double sum = b[i];
        for (int p = 0; p < i; ++p) sum -= l[i][p] * y[p];
        y[i] = sum / l[i][i];
    }
    for (int i = kUnknowns - 1; i >= 0; --i) {
        double sum = y[i];
        for (int p = i + 1; p < kUnknowns; ++p) sum -= l[p][i] * x[p];
        x[i] = sum / l[i][i];
    }
    return true;
}

// A frame refused, and why.
bool refuse(TrackingScratch& scratch, PairLoss why) {
    scratch.refusal = why;
    return false;
}

}  // namespace

bool trackFrame(const CameraModel& model, const ModelView& view, const double* rawDepth, const double* colour,
                const RigidPose& start, TrackingScratch& scratch, RigidPose& pose, double* disagreement) {
    prepareFrame(rawDepth, colour, view, scratch);
    RigidPose estimate = start;
    IcpJob job;
    job.view = &view;
    job.scratch = &scratch;
    viewCamera(model, job.camera);
    job.modelToView = inversePose(view.pose);
    job.brightness = colour != nullptr;
    const RigidPose depthToColour = depthToColourPose(model);
    NormalEquations total = {};
    for (int level = 0; level < kLevels; ++level) {
        levelPoints(model, scratch.smoothed.data(), depthToColour, level, job.brightness, scratch);
        job.columns = kFrameColumns / kLevelStride[level];
        job.rows = kFrameRows / kLevelStride[level];
        job.matchDistance = kMatchDistance[level];
        job.robustScale = kRobustScale[level];
        job.checkered = kLevelCheckered[level];
        for (int iteration = 0; iteration < kLevelIterations[level]; ++iteration) {
            job.estimate = estimate;
            total = NormalEquations{};
            // The bands throw nothing.
            runInBandOrder(kBands, icpTask, &job, job.bands, [&total](const NormalEquations& s) {
                for (int k = 0; k < kUpperTriangle; ++k) total.a[k] += s.a[k];
                for (int k = 0; k < kUnknowns; ++k) total.b[k] += s.b[k];
                total.squares += s.squares;
                total.matched += s.matched;
                total.eligible += s.eligible;
                total.colourSquares += s.colourSquares;
                total.colourSum += s.colourSum;
                total.colourSumSquares += s.colourSumSquares;
                total.colourCompared += s.colourCompared;
            });
            double xi[kUnknowns];
            if (total.matched < kUnknowns || !solveNormalEquations(total.a, total.b, xi)) {
                return refuse(scratch, kTooLittleMatched);
            }
            estimate = composePoses(poseFromTwist(xi), estimate);
            double largest = 0;
            for (const double x : xi) largest = fmax(largest, fabs(x));
            if (largest < kConvergedStep) break;
        }
    }
    // The last level's matches, each standing for the points the
    // checkerboard passed over beside it.
    const int matchedPoints = kLevelCheckered[kLevels - 1] ? 2 * total.matched : total.matched;
    if (matchedPoints < kLeastReadings || total.matched < kLeastMatched * total.eligible) {
        return refuse(scratch, kTooLittleMatched);
    }
    if (norm(poseOrigin(estimate) - poseOrigin(start)) > kLargestStep || turnBetween(estimate, start) > kLargestTurn) {
        return refuse(scratch, kTooFarFromLastPose);
    }
    double share;
    if (sqrt(total.squares / total.matched) > kLargestResidual || !brightnessAgrees(total, share)) {
        return refuse(scratch, kDisagreed);
    }
    // Each gate's measure over its bound, and the share unmatched over the
    // largest allowed: 0 for a perfect fit, up to 3 at the gates.
    if (disagreement != nullptr) {
        *disagreement = sqrt(total.squares / total.matched) / kLargestResidual + share / kLargestColourShare +
                        (1 - total.matched / static_cast<double>(total.eligible)) / (1 - kLeastMatched);
    }
    pose = estimate;
    return true;
}

namespace {

// The turn's images: the colour's brightness in cells of kTurnCell pixels
// (160 x 120), then halved twice (80 x 60, 40 x 30), where a turn of 5
// degrees (45 pixels of the frame) is 2.8 pixels, within what a linear
// step finds.  Each level kTurnIterations[level] Gauss-Newton steps at
// most, coarse first.
constexpr int kTurnCell = 4;
constexpr int kTurnLevels = 3;
constexpr int kTurnIterations[kTurnLevels] = {3, 6, 10};
constexpr int kTurnColumns = kFrameColumns / kTurnCell, kTurnRows = kFrameRows / kTurnCell;
// Brightness differences beyond kTurnScale count less (Huber); pixels of
// the kept image whose gradient is below kTurnGradient (a flat patch) say
// nothing of the turn and are passed over.
constexpr double kTurnScale = 0.05;
constexpr double kTurnGradient = 0.005;
// Fewer than this share of the kept image's pixels landing on the frame:
// too little overlap to trust the turn.
constexpr double kTurnLeastShare = 0.3;

int levelOffset(int level) {
    int offset = 0;
    for (int l = 0; l < level; ++l) offset += (kTurnColumns >> l) * (kTurnRows >> l);
    return offset;
}

void turnPyramid(const double* colour, std::vector<float>& image) {
    image.resize(levelOffset(kTurnLevels));
    for (int r = 0; r < kTurnRows; ++r) {
        for (int c = 0; c < kTurnColumns; ++c) {
            double sum = 0;
            for (int v = r * kTurnCell; v < (r + 1) * kTurnCell; ++v) {
                for (int u = c * kTurnCell; u < (c + 1) * kTurnCell; ++u) {
                    const double* rgb = &colour[kColourPlanes * (v * kFrameColumns + u)];
                    sum += lumaOf(rgb[0], rgb[1], rgb[2]);
                }
            }
            image[r * kTurnColumns + c] = static_cast<float>(sum / (kTurnCell * kTurnCell));
        }
    }
    for (int level = 1; level < kTurnLevels; ++level) {
        const int columns = kTurnColumns >> level, rows = kTurnRows >> level;
        const float* finer = &image[levelOffset(level - 1)];
        float* out = &image[levelOffset(level)];
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const float* at = finer + 2 * r * (2 * columns) + 2 * c;
                out[r * columns + c] = (at[0] + at[1] + at[2 * columns] + at[2 * columns + 1]) / 4;
            }
        }
    }
}

// The 3 x 3 rotation (row by row) of a rotation vector.
void rotationOfVector(const double* w, double* rotation) {
    const double xi[kUnknowns] = {w[0], w[1], w[2], 0, 0, 0};
    const RigidPose p = poseFromTwist(xi);
    memcpy(rotation, p.rotation, sizeof p.rotation);
}

void multiply(const double* a, const double* b, double* c) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    }
}

void transpose(const double* a, double* t) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) t[3 * i + j] = a[3 * j + i];
    }
}

// The rotation `turn` (a kept colour camera ray to this frame's colour
// camera's coordinates) that best carries the kept image onto this frame's
// at one level, by inverse compositional Gauss-Newton steps (the kept
// image's gradients and rays fixed, so each step only samples this
// frame's); the robust mean squared difference at the end in `cost` and
// the share of kept pixels that landed in `share`.
void alignTurn(const double* camera, const float* kept, const float* frame, int level, int iterations, double* turn,
               double& cost, double& share) {
    const int columns = kTurnColumns >> level, rows = kTurnRows >> level;
    const double scale = 1.0 / (kTurnCell << level);
    const double fx = camera[0] * scale, fy = camera[1] * scale;
    const double cx = (camera[2] + 0.5) * scale - 0.5, cy = (camera[3] + 0.5) * scale - 0.5;
    for (int iteration = 0; iteration <= iterations; ++iteration) {
        double a[kUpperTriangle] = {}, b[3] = {}, squares = 0;
        int landed = 0, used = 0;
        for (int r = 1; r + 1 < rows; ++r) {
            for (int c = 1; c + 1 < columns; ++c) {
                const float* t = kept + r * columns + c;
                const double gu = (t[1] - t[-1]) / 2, gv = (t[columns] - t[-columns]) / 2;
                if (fabs(gu) + fabs(gv) < kTurnGradient) continue;
                ++used;
                const Vec3 ray = {(c - cx) / fx, (r - cy) / fy, 1};
                const Vec3 p = {turn[0] * ray.x + turn[1] * ray.y + turn[2], turn[3] * ray.x + turn[4] * ray.y + turn[5],
                                turn[6] * ray.x + turn[7] * ray.y + turn[8]};
                if (p.z <= 0) continue;
                double value;
                const double u = fx * p.x / p.z + cx, v = fy * p.y / p.z + cy;
                if (!bilinearValues<1>(frame, columns, rows, u, v, &value)) continue;
                ++landed;
                const double residual = value - t[0];
                // d T / d ray, then the ray turned by a small rotation w:
                // d ray = w x ray, so d T = w . (ray x g).
                const Vec3 g = {gu * fx, gv * fy, -(gu * fx * ray.x + gv * fy * ray.y)};
                const Vec3 jw = cross(ray, g);
                const double j[3] = {jw.x, jw.y, jw.z};
                const double weight = fabs(residual) <= kTurnScale ? 1 : kTurnScale / fabs(residual);
                squares += weight * residual * residual;
                int k = 0;
                for (int m = 0; m < 3; ++m) {
                    for (int n = m; n < 3; ++n) a[k++] += weight * j[m] * j[n];
                    b[m] += weight * j[m] * residual;
                }
            }
        }
        share = used > 0 ? static_cast<double>(landed) / used : 0;
        cost = landed > 0 ? squares / landed : HUGE_VAL;
        if (iteration == iterations || landed < 3) return;
        // Solve the 3 x 3 system (upper triangle a[0..5]) by Cramer's rule.
        const double m[9] = {a[0], a[1], a[2], a[1], a[3], a[4], a[2], a[4], a[5]};
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                           m[2] * (m[3] * m[7] - m[4] * m[6]);
        if (!(fabs(det) > 1e-30)) return;
        double w[3];
        for (int col = 0; col < 3; ++col) {
            double n[9];
            memcpy(n, m, sizeof n);
            for (int row = 0; row < 3; ++row) n[3 * row + col] = b[row];
            w[col] = (n[0] * (n[4] * n[8] - n[5] * n[7]) - n[1] * (n[3] * n[8] - n[5] * n[6]) +
                       n[2] * (n[3] * n[7] - n[4] * n[6])) / det;
        }
        // The kept image moved by w matches this frame turned by `turn`:
        // the turn is `turn` after the inverse of w.
        const double back[3] = {-w[0], -w[1], -w[2]};
        double step[9], turned[9];
        rotationOfVector(back, step);
        multiply(turn, step, turned);
        memcpy(turn, turned, sizeof turned);
        if (fmax(fabs(w[0]), fmax(fabs(w[1]), fabs(w[2]))) < kConvergedStep) break;
    }
}

}  // namespace

void keepTurnImage(const double* colour, TrackingScratch& scratch) {
    scratch.imageKept = colour != nullptr;
    if (colour != nullptr) turnPyramid(colour, scratch.keptImage);
}

RigidPose predictTurn(const CameraModel& model, const double* colour, const RigidPose& kept, const RigidPose& guess,
                      TrackingScratch& scratch) {
    if (colour == nullptr || !scratch.imageKept) return guess;
    turnPyramid(colour, scratch.frameImage);
    // The depth camera's turn from the kept pose to guess's, d = guess' *
    // kept (a kept depth camera ray in this one's coordinates), as the
    // colour camera's: c = e d e' with e the depth camera's rotation into
    // the colour camera's.
    const RigidPose e = depthToColourPose(model);
    double et[9], guessT[9], d[9], ed[9], turn[9];
    transpose(e.rotation, et);
    transpose(guess.rotation, guessT);
    multiply(guessT, kept.rotation, d);
    multiply(e.rotation, d, ed);
    multiply(ed, et, turn);
    double start[9];
    memcpy(start, turn, sizeof turn);
    double cost = HUGE_VAL, share = 0;
    for (int level = kTurnLevels - 1; level >= 0; --level) {
        const int at = levelOffset(level);
        alignTurn(model.colour, &scratch.keptImage[at], &scratch.frameImage[at], level, kTurnIterations[level], turn, cost,
                  share);
    }
    // Only a turn that makes the images agree better than guess's.
    double startCost, startShare;
    alignTurn(model.colour, scratch.keptImage.data(), scratch.frameImage.data(), 0, 0, start, startCost, startShare);
    if (share < kTurnLeastShare || !(cost < startCost)) return guess;
    // Back to the depth camera: d = e' c e; its pose turns by d' from kept's.
    double ct[9], de[9];
    multiply(et, turn, ct);
    multiply(ct, e.rotation, de);
    double det[9];
    transpose(de, det);
    RigidPose predicted = guess;
    multiply(kept.rotation, det, predicted.rotation);
    // Made a rotation again: the products' rounding, left, would grow by
    // each pair's kept pose as it is turned from.
    double q[4];
    quaternionFromRotation(predicted.rotation, q);
    const double length = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& x : q) x /= length;
    rotationFromQuaternion(q, predicted.rotation);
    return predicted;
}

namespace {

// The motion given is over one frame period (kFramePeriodSeconds).  A row
// kFrameRows / 2 from the middle is read half the rows' time from the
// middle row's.
constexpr double kFrameSeconds = kFramePeriodSeconds;
// A turn that moves the frame's edge rows by less than this (pixels) from
// where the middle row's time has them is left as it is.
constexpr double kLeastSkew = 0.25;

struct UnskewJob {
    const CameraModel* model;
    const double* depth;
    const double* colour;
    TrackingScratch* scratch;
    Vec3 depthTurn, colourTurn;  // the motion's turn as rotation vectors, each camera's
    double perRow;               // the share of the motion from one row to the next
};

// The rotation (row by row) of a rotation vector w times `share`.
void turnOf(const Vec3& w, double share, double* rotation) {
    const double xi[kUnknowns] = {share * w.x, share * w.y, share * w.z, 0, 0, 0};
    memcpy(rotation, poseFromTwist(xi).rotation, 9 * sizeof(double));
}

inline Vec3 turned(const double* r, Vec3 v) {
    return {r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
            r[6] * v.x + r[7] * v.y + r[8] * v.z};
}

// Where the rays of row v of the middle row's camera were seen on the
// frame as read, column by column into su and sv: each ray turned back by
// its row's share of the motion (back: row v's), found where it lands,
// and then turned on by the share from row v to that row (a few rows: to
// first order, w x q a unit of share), landing where it was read.
void rowSources(const double* camera, const double* back, Vec3 w, double perRow, int v, double* su, double* sv) {
    const Vec3 ray0 = pixelRay(camera, 0, v), along = {1 / camera[0], 0, 0};
    const Vec3 q0 = turned(back, ray0), dq = turned(back, along);
    for (int u = 0; u < kFrameColumns; ++u) {
        const Vec3 q = q0 + static_cast<double>(u) * dq;
        sv[u] = -1;
        if (q.z <= 0) continue;
        const double share = (camera[1] * q.y / q.z + camera[3] - v) * perRow;
        const Vec3 r = q - share * cross(w, q);
        if (r.z <= 0) continue;
        const double perZ = 1 / r.z;
        su[u] = camera[0] * r.x * perZ + camera[2];
        sv[u] = camera[1] * r.y * perZ + camera[3];
    }
}

inline bool onFrame(double su, double sv) {
    return su > -0.5 && sv > -0.5 && su < kFrameColumns - 0.5 && sv < kFrameRows - 0.5;
}

KORVANEL_SCAN_TASK void unskewRow(int v, void* context) {
    const UnskewJob& job = *static_cast<UnskewJob*>(context);
    TrackingScratch& s = *job.scratch;
    const double* dc = job.model->depth;
    double su[kFrameColumns], sv[kFrameColumns];
    rowSources(dc, s.rowTurns[1][v], job.depthTurn, job.perRow, v, su, sv);
    double* out = &s.unskewedDepth[static_cast<size_t>(v) * kFrameColumns];
    for (int u = 0; u < kFrameColumns; ++u) {
        out[u] = 0;
        if (!onFrame(su[u], sv[u])) continue;
        // The nearest reading (a depth's edges must not blend), its
        // distance along the middle row's camera's axis.
        const int cu = static_cast<int>(su[u] + 0.5), cv = static_cast<int>(sv[u] + 0.5);
        const double z = job.depth[cv * kFrameColumns + cu];
        if (!(z > 0)) continue;
        const double* forward = s.rowTurns[0][cv];
        const Vec3 ray = pixelRay(dc, cu, cv);
        const double along = z * (forward[6] * ray.x + forward[7] * ray.y + forward[8]);
        out[u] = along > 0 ? along : 0;
    }
    if (job.colour == nullptr) return;
    const double* cc = job.model->colour;
    rowSources(cc, s.rowTurns[2][v], job.colourTurn, job.perRow, v, su, sv);
    double* colourOut = &s.unskewedColour[static_cast<size_t>(kColourPlanes) * v * kFrameColumns];
    for (int u = 0; u < kFrameColumns; ++u) {
        double* pixel = &colourOut[kColourPlanes * u];
        if (!onFrame(su[u], sv[u])) {
            for (int k = 0; k < kColourPlanes; ++k) pixel[k] = 0;
            continue;
        }
        // Bilinear among the four around, clamped at the image's edges.
        const double cu = std::min(kFrameColumns - 1.0, std::max(0.0, su[u]));
        const double cv = std::min(kFrameRows - 1.0, std::max(0.0, sv[u]));
        const int u0 = std::min(kFrameColumns - 2, static_cast<int>(cu)), v0 = std::min(kFrameRows - 2, static_cast<int>(cv));
        const double wu = cu - u0, wv = cv - v0;
        const double* at = &job.colour[kColourPlanes * (v0 * kFrameColumns + u0)];
        const double* below = at + kColourPlanes * kFrameColumns;
        for (int k = 0; k < kColourPlanes; ++k) {
            pixel[k] = (at[k] * (1 - wu) + at[kColourPlanes + k] * wu) * (1 - wv) +
                       (below[k] * (1 - wu) + below[kColourPlanes + k] * wu) * wv;
        }
    }
}

}  // namespace

bool unskewFrame(const CameraModel& model, const RigidPose& motion, double rowsRead, const double* depth,
                 const double* colour, TrackingScratch& scratch) {
    if (!(rowsRead > 0)) return false;
    // The motion's turn as a rotation vector, in the depth camera's
    // coordinates and the colour camera's.
    double q[4];
    quaternionFromRotation(motion.rotation, q);
    if (q[3] < 0) {
        for (double& x : q) x = -x;
    }
    const double half = acos(std::min(1.0, q[3])), sine = sin(half);
    const Vec3 w = sine > 0 ? (2 * half / sine) * Vec3{q[0], q[1], q[2]} : Vec3{0, 0, 0};
    const double largestShare = 0.5 * rowsRead / kFrameSeconds;
    if (fmax(model.depth[0], model.colour[0]) * norm(w) * largestShare < kLeastSkew) return false;
    const Vec3 colourW = rotateVector(depthToColourPose(model), w);
    for (int v = 0; v < kFrameRows; ++v) {
        const double share = (v - 0.5 * (kFrameRows - 1)) / kFrameRows * (rowsRead / kFrameSeconds);
        turnOf(w, share, scratch.rowTurns[0][v]);
        turnOf(w, -share, scratch.rowTurns[1][v]);
        turnOf(colourW, -share, scratch.rowTurns[2][v]);
    }
    scratch.unskewedDepth.resize(kFramePixels);
    if (colour != nullptr) scratch.unskewedColour.resize(kColourSamples);
    UnskewJob job{&model, depth, colour, &scratch, w, colourW, rowsRead / kFrameSeconds / kFrameRows};
    runTasks(kFrameRows, unskewRow, &job);
    return true;
}
