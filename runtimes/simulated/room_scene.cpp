#include "room_scene.h"

#include <math.h>
#include <string.h>

#include "nui_api.h"

namespace {

constexpr int kWidth = NUI_640X480_WIDTH;
constexpr int kHeight = NUI_640X480_HEIGHT;
constexpr int kPixels = NUI_640X480_PIXELS;
constexpr int kColourBytes = NUI_COLOUR_BYTES_PER_PIXEL;

// World coordinates: the depth camera at the origin, x right, y down toward
// the floor, z ahead and level; metres throughout.  The cameras are tilted
// down about their shared x axis, so an offset along a camera's x axis is an
// offset along the world's x axis.
struct Camera {
    double fx, fy, cx, cy;  // zero-based pixel-centre coordinates
    double offsetX;         // along the depth camera's +x axis
};
constexpr Camera kDepthCamera = {571.26, 571.26, 319.5, 239.5, 0.0};
constexpr Camera kColourCamera = {531.15, 531.15, 319.5, 239.5, 0.025};
constexpr double kProjectorOffsetX = 0.075;

constexpr double kFloorY = 1.0;
constexpr double kWallZ = 3.6;
constexpr double kBallRadius = 0.35;
constexpr double kBallZ = 2.4;
constexpr double kBallSwing = 1.1;            // metres either side of the centre
constexpr double kFramesPerSwing = 120.0;     // four seconds at 30 Hz
constexpr double kNear = 1e-9;
constexpr long kMaxDepthMm = NUI_DEPTH_MAX_MILLIMETRES;  // farther than 12 bits reach is no reading
// The rig's tilt down: sin 0.2 (about 11.5 degrees) until the motor turns it.
double tiltSine = 0.2;
double tiltCosine = 0.97979589711327124;  // sqrt(1 - 0.2^2)

struct Vec { double x, y, z; };

Vec ballCentre(uint32_t frameNumber) {
    const double phase = 2.0 * M_PI * fmod(static_cast<double>(frameNumber), kFramesPerSwing) / kFramesPerSwing;
    return {kBallSwing * sin(phase), kFloorY - kBallRadius, kBallZ};
}

// Distance along direction d (from origin o) to the ball, or a negative value.
double hitBall(const Vec& o, const Vec& d, const Vec& c) {
    const Vec oc = {o.x - c.x, o.y - c.y, o.z - c.z};
    const double a = d.x * d.x + d.y * d.y + d.z * d.z;
    const double b = 2.0 * (oc.x * d.x + oc.y * d.y + oc.z * d.z);
    const double k = oc.x * oc.x + oc.y * oc.y + oc.z * oc.z - kBallRadius * kBallRadius;
    const double disc = b * b - 4.0 * a * k;
    if (disc < 0.0) return -1.0;
    return (-b - sqrt(disc)) / (2.0 * a);
}

enum Surface { kWall, kFloor, kBall };

struct Hit {
    Surface surface;
    Vec point;
    double depth;  // along the camera's optical axis
};

// What the ray through a camera's pixel (column, row) meets first; ball is
// null for the room without it.  The direction's component along the optical
// axis is 1, so the distance along it is the depth the sensor reports.
Hit castRay(const Camera& camera, int column, int row, const Vec* ball) {
    const double u = (column - camera.cx) / camera.fx;
    const double v = (row - camera.cy) / camera.fy;
    const Vec o = {camera.offsetX, 0.0, 0.0};
    const Vec d = {u, v * tiltCosine + tiltSine, tiltCosine - v * tiltSine};
    double t = kWallZ / d.z;
    Surface s = kWall;
    if (d.y > kNear && kFloorY / d.y < t) {
        t = kFloorY / d.y;
        s = kFloor;
    }
    if (ball != nullptr) {
        const double tBall = hitBall(o, d, *ball);
        if (tBall > 0.0 && tBall < t) {
            t = tBall;
            s = kBall;
        }
    }
    return {s, {o.x + d.x * t, d.y * t, d.z * t}, t};
}

// True where the ball stands between the projector and the point: the depth
// camera sees the point but no pattern falls on it, so it has no reading.
bool inShadow(const Vec& p, const Vec& ball) {
    const Vec projector = {kProjectorOffsetX, 0.0, 0.0};
    const Vec d = {p.x - projector.x, p.y - projector.y, p.z - projector.z};
    const double t = hitBall(projector, d, ball);
    return t > 1e-6 && t < 1.0 - 1e-6;
}

uint16_t depthPixel(int column, int row, const Vec* ball) {
    const Hit h = castRay(kDepthCamera, column, row, ball);
    const long millimetres = lround(h.depth * 1000.0);
    const bool dark = millimetres > kMaxDepthMm || (ball != nullptr && h.surface != kBall && inShadow(h.point, *ball));
    return dark ? 0 : static_cast<uint16_t>(millimetres);
}

void colourPixel(int column, int row, const Vec* ball, uint8_t* bgrx) {
    const Hit h = castRay(kColourCamera, column, row, ball);
    double r, g, b;
    if (h.surface == kBall) {
        const double inv = 1.0 / kBallRadius;
        const Vec n = {(h.point.x - ball->x) * inv, (h.point.y - ball->y) * inv, (h.point.z - ball->z) * inv};
        const double light = fmax(0.0, -0.45 * n.x - 0.75 * n.y - 0.48 * n.z);
        r = 60 + 180 * light;
        g = 20 + 40 * light;
        b = 20 + 30 * light;
    } else if (h.surface == kFloor) {
        // Wooden planks running away from the camera.
        const bool seam = fmod(fabs(h.point.x + 10.0), 0.25) < 0.012;
        const double grain = 0.9 + 0.1 * sin(h.point.z * 23.0 + floor(h.point.x / 0.25) * 1.7);
        r = seam ? 70 : 150 * grain;
        g = seam ? 45 : 100 * grain;
        b = seam ? 25 : 60 * grain;
    } else {
        // A pale wall with a dark skirting board and a blue picture above the centre.
        const bool skirting = h.point.y > kFloorY - 0.1;
        const bool picture = fabs(h.point.x) < 0.6 && h.point.y > -0.55 && h.point.y < -0.15;
        r = skirting ? 90 : picture ? 40 : 225;
        g = skirting ? 80 : picture ? 90 : 215;
        b = skirting ? 70 : picture ? 170 : 190;
    }
    bgrx[0] = static_cast<uint8_t>(b);
    bgrx[1] = static_cast<uint8_t>(g);
    bgrx[2] = static_cast<uint8_t>(r);
    bgrx[3] = 0;
}

// The pixels a camera's view of the ball can touch: the bounding box of its
// enclosing cube's corners, widened to the left by the farthest the
// projector's shadow can fall from it (shadowBaseline metres of baseline, the
// projector to the camera's right; the shadow keeps the ball's rows, since the
// baseline runs along the rows).
struct Box { int column0, column1, row0, row1; };  // half-open

Box ballBox(const Camera& camera, const Vec& ball, double shadowBaseline) {
    double uMin = 1e300, uMax = -1e300, vMin = 1e300, vMax = -1e300, zMin = 1e300;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec w = {ball.x + ((corner & 1) ? kBallRadius : -kBallRadius) - camera.offsetX,
                       ball.y + ((corner & 2) ? kBallRadius : -kBallRadius),
                       ball.z + ((corner & 4) ? kBallRadius : -kBallRadius)};
        const double y = w.y * tiltCosine - w.z * tiltSine;  // into the camera's frame
        const double z = w.y * tiltSine + w.z * tiltCosine;
        uMin = fmin(uMin, camera.fx * w.x / z + camera.cx);
        uMax = fmax(uMax, camera.fx * w.x / z + camera.cx);
        vMin = fmin(vMin, camera.fy * y / z + camera.cy);
        vMax = fmax(vMax, camera.fy * y / z + camera.cy);
        zMin = fmin(zMin, z);
    }
    uMin -= camera.fx * shadowBaseline / zMin;
    auto clamp = [](double x, int limit) { return static_cast<int>(fmin(fmax(x, 0.0), limit)); };
    return {clamp(floor(uMin) - 1, kWidth), clamp(ceil(uMax) + 2, kWidth),
            clamp(floor(vMin) - 1, kHeight), clamp(ceil(vMax) + 2, kHeight)};
}

// The room without the ball, traced once.
uint16_t stillDepth[kPixels];
uint8_t stillColour[kPixels * kColourBytes];
bool stillTraced = false;

void traceStillRoom() {
    if (stillTraced) return;
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            stillDepth[row * kWidth + column] = depthPixel(column, row, nullptr);
            colourPixel(column, row, nullptr, stillColour + kColourBytes * (row * kWidth + column));
        }
    }
    stillTraced = true;
}

}  // namespace

double roomTiltDegrees() { return -atan2(tiltSine, tiltCosine) * 180.0 / M_PI; }

void setRoomTilt(double degreesAboveLevel) {
    const double down = -degreesAboveLevel * M_PI / 180.0;
    if (sin(down) == tiltSine && cos(down) == tiltCosine) return;
    tiltSine = sin(down);
    tiltCosine = cos(down);
    stillTraced = false;
}

void renderRoomDepth(uint32_t frameNumber, uint16_t* out) {
    traceStillRoom();
    memcpy(out, stillDepth, sizeof stillDepth);
    const Vec ball = ballCentre(frameNumber);
    const Box box = ballBox(kDepthCamera, ball, kProjectorOffsetX - kDepthCamera.offsetX);
    for (int row = box.row0; row < box.row1; ++row) {
        for (int column = box.column0; column < box.column1; ++column) {
            out[row * kWidth + column] = depthPixel(column, row, &ball);
        }
    }
}

void renderRoomColour(uint32_t frameNumber, uint8_t* out) {
    traceStillRoom();
    memcpy(out, stillColour, sizeof stillColour);
    const Vec ball = ballCentre(frameNumber);
    const Box box = ballBox(kColourCamera, ball, 0.0);
    for (int row = box.row0; row < box.row1; ++row) {
        for (int column = box.column0; column < box.column1; ++column) {
            colourPixel(column, row, &ball, out + kColourBytes * (row * kWidth + column));
        }
    }
}

void traceRoomDepth(uint32_t frameNumber, uint16_t* out) {
    const Vec ball = ballCentre(frameNumber);
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) out[row * kWidth + column] = depthPixel(column, row, &ball);
    }
}

void traceRoomColour(uint32_t frameNumber, uint8_t* out) {
    const Vec ball = ballCentre(frameNumber);
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            colourPixel(column, row, &ball, out + kColourBytes * (row * kWidth + column));
        }
    }
}
