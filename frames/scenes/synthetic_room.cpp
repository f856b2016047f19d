#include "scenes/synthetic_room.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "support/parallel_tasks.h"

namespace {

struct Box {
    double low[3], high[3];
    double colour[3];
};

// The room's inside and what stands in it.  y grows downwards: the floor
// is at y = 1.3, the ceiling at y = -1.2.
const Box kRoom = {{-2, -1.2, -1}, {2, 1.3, 3.6}, {190, 180, 160}};
const Box kBoxes[2] = {{{-1.3, 0.7, 2.0}, {-0.6, 1.3, 2.7}, {60, 110, 200}},
                       {{0.5, 0.9, 1.4}, {1.2, 1.3, 2.1}, {200, 120, 50}}};
// Where the ball stands unless it is told otherwise, on the floor.
const double kBallCentre[3] = {0.1, 0.95, 2.9};
const double kBallColour[3] = {210, 40, 40};
constexpr double kEdgeJump = 0.05;
constexpr double kChequer = 0.25;  // metres a square
constexpr double kSteadyChequerInset = 1e-6;

// The room's coordinates from the first colour camera's: the camera looks
// kRoomTiltDegrees below the horizontal, as a sensor held to scan a room
// does; rotating about x turns its forward axis down (+y).
struct Tilt {
    double c, s;
};
Tilt tilt() { return {cos(kRoomTiltDegrees * kPi / 180), sin(kRoomTiltDegrees * kPi / 180)}; }
void toRoom(const double* camera, double* room) {
    const Tilt t = tilt();
    room[0] = camera[0];
    room[1] = t.c * camera[1] + t.s * camera[2];
    room[2] = -t.s * camera[1] + t.c * camera[2];
}
void fromRoom(const double* room, double* camera) {
    const Tilt t = tilt();
    camera[0] = room[0];
    camera[1] = t.c * room[1] - t.s * room[2];
    camera[2] = t.s * room[1] + t.c * room[2];
}

struct Hit {
    double t;
    double normal[3];
    const double* colour;
};

void consider(Hit& best, double t, double nx, double ny, double nz, const double* colour) {
    if (t > 1e-6 && t < best.t) best = {t, {nx, ny, nz}, colour};
}

// The nearest surface along o + t d, the ball's centre at `ball`.
Hit trace(const double* o, const double* d, const double* ball) {
    Hit best = {INFINITY, {0, 0, 0}, nullptr};
    // The room from inside: the wall each axis runs into.
    for (int a = 0; a < 3; ++a) {
        if (d[a] == 0) continue;
        const double wall = d[a] > 0 ? kRoom.high[a] : kRoom.low[a];
        const double t = (wall - o[a]) / d[a];
        double n[3] = {0, 0, 0};
        n[a] = d[a] > 0 ? -1 : 1;
        consider(best, t, n[0], n[1], n[2], kRoom.colour);
    }
    for (const Box& box : kBoxes) {
        double near = -INFINITY, far = INFINITY;
        int axis = -1;
        for (int a = 0; a < 3; ++a) {
            if (d[a] == 0) {
                if (o[a] < box.low[a] || o[a] > box.high[a]) near = INFINITY;
                continue;
            }
            double t0 = (box.low[a] - o[a]) / d[a], t1 = (box.high[a] - o[a]) / d[a];
            if (t0 > t1) std::swap(t0, t1);
            if (t0 > near) near = t0, axis = a;
            far = std::min(far, t1);
        }
        if (axis >= 0 && near <= far && near > 0) {
            double n[3] = {0, 0, 0};
            n[axis] = d[axis] > 0 ? -1 : 1;
            consider(best, near, n[0], n[1], n[2], box.colour);
        }
    }
    const double oc[3] = {o[0] - ball[0], o[1] - ball[1], o[2] - ball[2]};
    const double b = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
    const double c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - kRoomBallRadius * kRoomBallRadius;
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double disc = b * b - dd * c;
    if (disc >= 0) {
        const double t = (-b - sqrt(disc)) / dd;
        const double p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
        consider(best, t, (p[0] - ball[0]) / kRoomBallRadius, (p[1] - ball[1]) / kRoomBallRadius,
                 (p[2] - ball[2]) / kRoomBallRadius, kBallColour);
    }
    return best;
}

struct RenderJob {
    // Each image row's depth camera pose, and its colour camera's poses
    // over the exposure: `samples` a row, row by row (one for a still
    // sensor), their colours averaged.
    const RigidPose* depthRows;
    const RigidPose* colourSamples;
    int samples;
    // How far behind the surface the chequer is read, metres: a face that
    // lies on a square's edge (the wall at x = 2) flickers between two
    // squares at 0, as the still paths' frames always have.
    double inset;
    const CameraModel* model;
    const double* ball;  // its centre, room coordinates
    uint32_t frame;
    bool noisy;     // the sensor's readings, or the true distances
    double* depth;
    double* colour;     // null: no colour image
    double* distance;  // along each depth ray, for the edge test
};

// A pixel's ray in the room's coordinates; t along it is the distance
// along the camera's axis (the ray's z in the camera is 1).
void rayOf(const RigidPose& pose, const double* camera, int u, int v, double* origin, double* dir, double* along) {
    const Vec3 o = poseOrigin(pose);
    const Vec3 d = rotateVector(pose, {(u - camera[2]) / camera[0], (v - camera[3]) / camera[1], 1});
    const double oc[3] = {o.x, o.y, o.z}, dc[3] = {d.x, d.y, d.z};
    toRoom(oc, origin);
    toRoom(dc, dir);
    *along = 1;
}

void renderRow(int v, void* context) {
    RenderJob& job = *static_cast<RenderJob*>(context);
    const double cosGrazing = cos(kRoomGrazingDegrees * kPi / 180);
    for (int u = 0; u < kFrameColumns; ++u) {
        double o[3], d[3], along;
        rayOf(job.depthRows[v], job.model->depth, u, v, o, d, &along);
        const Hit hit = trace(o, d, job.ball);
        const double length = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double facing = -(hit.normal[0] * d[0] + hit.normal[1] * d[1] + hit.normal[2] * d[2]) / length;
        const int pixel = v * kFrameColumns + u;
        const double z = hit.t * along;
        job.distance[pixel] = z;
        const double mm = job.noisy ? syntheticDepthReading(z, static_cast<uint32_t>(pixel), job.frame)
                                    : (z * 1000 <= kDepthMaxMillimetres ? z * 1000 : 0);
        job.depth[pixel] = facing >= cosGrazing ? mm : 0;
        if (job.colour == nullptr) continue;

        double sum[kColourPlanes] = {0, 0, 0};
        for (int s = 0; s < job.samples; ++s) {
            rayOf(job.colourSamples[v * job.samples + s], job.model->colour, u, v, o, d, &along);
            const Hit seen = trace(o, d, job.ball);
            const double p[3] = {o[0] + seen.t * d[0] - job.inset * seen.normal[0],
                                 o[1] + seen.t * d[1] - job.inset * seen.normal[1],
                                 o[2] + seen.t * d[2] - job.inset * seen.normal[2]};
            const long square = lround(floor(p[0] / kChequer) + floor(p[1] / kChequer) + floor(p[2] / kChequer));
            const double clen = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double light =
                0.55 + 0.45 * fabs(seen.normal[0] * d[0] + seen.normal[1] * d[1] + seen.normal[2] * d[2]) / clen;
            const double shade = (square % 2 == 0 ? 1.0 : 0.7) * light;
            for (int k = 0; k < kColourPlanes; ++k) sum[k] += std::min(255.0, seen.colour[k] * shade);
        }
        for (int k = 0; k < kColourPlanes; ++k) job.colour[kColourPlanes * pixel + k] = round(sum[k] / job.samples);
    }
}

void edgeRow(int v, void* context) {
    RenderJob& job = *static_cast<RenderJob*>(context);
    for (int u = 0; u < kFrameColumns; ++u) {
        const int pixel = v * kFrameColumns + u;
        const double here = job.distance[pixel];
        const bool edge = (u + 1 < kFrameColumns && fabs(job.distance[pixel + 1] - here) > kEdgeJump) ||
                          (v + 1 < kFrameRows && fabs(job.distance[pixel + kFrameColumns] - here) > kEdgeJump) ||
                          (u > 0 && fabs(job.distance[pixel - 1] - here) > kEdgeJump) ||
                          (v > 0 && fabs(job.distance[pixel - kFrameColumns] - here) > kEdgeJump);
        if (edge) job.depth[pixel] = 0;
    }
}

double boxDistance(const Box& box, const double* p, bool inside) {
    // Outside a box: to its nearest point; inside the room: to the nearest wall.
    if (inside) {
        double d = INFINITY;
        for (int a = 0; a < 3; ++a) d = std::min({d, fabs(p[a] - box.low[a]), fabs(p[a] - box.high[a])});
        return d;
    }
    double outside = 0, deepest = -INFINITY;
    for (int a = 0; a < 3; ++a) {
        const double below = box.low[a] - p[a], above = p[a] - box.high[a];
        const double e = std::max(below, above);
        if (e > 0) outside += e * e;
        deepest = std::max(deepest, e);
    }
    return outside > 0 ? sqrt(outside) : -deepest;
}

void renderRows(const RigidPose* depthRows, const RigidPose* colourSamples, int samples, double inset,
                const double* ball, const CameraModel& model, uint32_t frame, bool noisy, double* depth,
                double* colour) {
    std::vector<double> distance(kFramePixels);
    RenderJob job{depthRows, colourSamples, samples, inset, &model, ball, frame, noisy, depth, colour, distance.data()};
    runTasks(kFrameRows, renderRow, &job);
    runTasks(kFrameRows, edgeRow, &job);
}

void render(const RigidPose& colourPose, const double* ball, const CameraModel& model, uint32_t frame, bool noisy,
            double* depth, double* colour) {
    const std::vector<RigidPose> depthRows(kFrameRows, composePoses(colourPose, depthToColourPose(model)));
    const std::vector<RigidPose> colourRows(kFrameRows, colourPose);
    renderRows(depthRows.data(), colourRows.data(), 1, 0, ball, model, frame, noisy, depth, colour);
}

// A moving sensor's frame: each row's poses along the path at its own
// times.
void renderMoving(RigidPose (*path)(double), double seconds, const SensorTiming& timing, const CameraModel& model,
                  uint32_t frame, bool noisy, double* depth, double* colour) {
    const int samples = std::max(1, timing.blurSamples);
    const RigidPose depthToColour = depthToColourPose(model);
    std::vector<RigidPose> depthRows(kFrameRows), colourSamples(kFrameRows * samples);
    for (int v = 0; v < kFrameRows; ++v) {
        const double row = seconds + sensorRowOffset(timing, v);
        depthRows[v] = composePoses(path(row), depthToColour);
        for (int s = 0; s < samples; ++s) {
            colourSamples[v * samples + s] = path(row + ((s + 0.5) / samples - 0.5) * timing.exposureSeconds);
        }
    }
    renderRows(depthRows.data(), colourSamples.data(), samples, kSteadyChequerInset, kBallCentre, model, frame, noisy,
               depth, colour);
}

double surfaceDistance(const double* point, const double* ball) {
    double p[3];
    toRoom(point, p);
    double d = boxDistance(kRoom, p, true);
    for (const Box& box : kBoxes) d = std::min(d, fabs(boxDistance(box, p, false)));
    const double r = sqrt((p[0] - ball[0]) * (p[0] - ball[0]) + (p[1] - ball[1]) * (p[1] - ball[1]) +
                          (p[2] - ball[2]) * (p[2] - ball[2]));
    return std::min(d, fabs(r - kRoomBallRadius));
}

void ballInRoom(Vec3 centre, double* ball) {
    const double c[3] = {centre.x, centre.y, centre.z};
    toRoom(c, ball);
}

// The camera turned by yaw about y, then pitch about x, then roll about z
// (radians), at (x, y, z).
RigidPose turnedPose(double yaw, double pitch, double roll, double x, double y, double z) {
    const double cy = cos(yaw), sy = sin(yaw), cp = cos(pitch), sp = sin(pitch), cr = cos(roll), sr = sin(roll);
    const RigidPose ry = {{cy, 0, sy, 0, 1, 0, -sy, 0, cy}, {0, 0, 0}};
    const RigidPose rx = {{1, 0, 0, 0, cp, -sp, 0, sp, cp}, {0, 0, 0}};
    const RigidPose rz = {{cr, -sr, 0, sr, cr, 0, 0, 0, 1}, {0, 0, 0}};
    RigidPose pose = composePoses(composePoses(ry, rx), rz);
    pose.translation[0] = x, pose.translation[1] = y, pose.translation[2] = z;
    return pose;
}

}  // namespace

double syntheticUnit(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return (h >> 8) * (1.0 / 16777216.0);
}

double syntheticDepthReading(double metres, uint32_t pixel, uint32_t frame) {
    // A standard normal value (Box-Muller) for the pixel and the frame.
    const double u1 = std::max(syntheticUnit(pixel, frame, 1), 1e-12), u2 = syntheticUnit(pixel, frame, 2);
    const double z = metres + kRoomNoiseAtOneMetre * metres * metres * (sqrt(-2 * log(u1)) * cos(2 * kPi * u2));
    const double mm = round(z * 1000);
    return mm > 0 && mm <= kDepthMaxMillimetres ? mm : 0;
}

RigidPose roomCameraPose(double seconds) {
    const double phase = 2 * kPi * seconds / kRoomPathSeconds;
    // Sway, bob and walk in and out, turning left and right and nodding:
    // zero at time 0, so the path starts at the identity.
    const double x = 0.35 * sin(phase), y = -0.06 * sin(2 * phase), z = 0.25 * (1 - cos(phase));
    const double yaw = 0.30 * sin(phase), pitch = 0.10 * sin(2 * phase), roll = 0.04 * sin(phase);
    return turnedPose(yaw, pitch, roll, x, y, z);
}

RigidPose roomHandheldPose(double seconds) {
    // Three turns and three sways at frequencies none a multiple of
    // another, so that the camera turns about every axis at once and
    // never repeats within the path; they swell in over the first half
    // second (smoothly), from the identity at 0.
    const double ramp = std::min(1.0, std::max(0.0, seconds / 0.5));
    const double swell = ramp * ramp * (3 - 2 * ramp);
    const double degree = kPi / 180, w = 2 * kPi * seconds;
    const double yaw = swell * 20 * degree * sin(0.8 * w), pitch = swell * 12 * degree * sin(1.1 * w + 1.0),
                 roll = swell * 12 * degree * sin(0.95 * w + 2.0);
    const double x = swell * 0.04 * sin(0.5 * w), y = swell * 0.03 * sin(0.7 * w + 0.5),
                 z = swell * 0.05 * sin(0.35 * w + 1.0);
    return turnedPose(yaw, pitch, roll, x, y, z);
}

double sensorRowOffset(const SensorTiming& timing, int row) {
    return (row / (kFrameRows - 1.0) - 0.5) * timing.readoutSeconds;
}

void renderRoom(const RigidPose& colourPose, const CameraModel& model, uint32_t frame, double* depth,
                double* colour) {
    render(colourPose, kBallCentre, model, frame, true, depth, colour);
}

void renderRoomWithBall(const RigidPose& colourPose, Vec3 ballCentre, const CameraModel& model, uint32_t frame,
                        double* depth, double* colour) {
    double ball[3];
    ballInRoom(ballCentre, ball);
    render(colourPose, ball, model, frame, true, depth, colour);
}

void renderRoomTruth(const RigidPose& colourPose, const CameraModel& model, double* depth) {
    render(colourPose, kBallCentre, model, 0, false, depth, nullptr);
}

double roomSurfaceDistance(const double* point) { return surfaceDistance(point, kBallCentre); }

double roomSurfaceDistanceWithBall(const double* point, Vec3 ballCentre) {
    double ball[3];
    ballInRoom(ballCentre, ball);
    return surfaceDistance(point, ball);
}

Vec3 roomBallCentre() {
    double c[3];
    fromRoom(kBallCentre, c);
    return {c[0], c[1], c[2]};
}

double roomHeightAboveFloor(const double* point) {
    double p[3];
    toRoom(point, p);
    return kRoom.high[1] - p[1];
}

void renderRoomMoving(RigidPose (*path)(double seconds), double seconds, const SensorTiming& timing,
                      const CameraModel& model, uint32_t frame, double* depth, double* colour) {
    renderMoving(path, seconds, timing, model, frame, true, depth, colour);
}

void renderRoomMovingTruth(RigidPose (*path)(double seconds), double seconds, const SensorTiming& timing,
                           const CameraModel& model, double* depth) {
    renderMoving(path, seconds, timing, model, 0, false, depth, nullptr);
}
