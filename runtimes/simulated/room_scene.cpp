#include "room_scene.h"

#include <math.h>

#include "nui_api.h"

namespace {

constexpr int kWidth = NUI_640X480_WIDTH;
constexpr int kHeight = NUI_640X480_HEIGHT;

// A pinhole camera at the origin, 1 m above the floor, looking along +z and
// tilted down a little; image y points down; metres throughout.
constexpr double kFocalPixels = 580.0;
constexpr double kCentreX = kWidth / 2.0;
constexpr double kCentreY = kHeight / 2.0;
constexpr double kFloorY = 1.0;
constexpr double kWallZ = 3.6;
constexpr double kBallRadius = 0.35;
constexpr double kBallZ = 2.4;
constexpr double kBallSwing = 1.1;            // metres either side of the centre
constexpr double kFramesPerSwing = 120.0;     // four seconds at 30 Hz
constexpr double kProjectorOffsetX = 0.075;   // the projector sits beside the camera
constexpr double kNear = 1e-9;
constexpr long kMaxDepthMm = 4095;  // farther than 12 bits reach is no reading
constexpr double kTiltSine = 0.2;  // about 11.5 degrees down
constexpr double kTiltCosine = 0.9797959;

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
    double depth;  // along the optical axis
};

// What the ray through pixel (column, row) meets first.  The direction's
// component along the optical axis is 1, so the distance along it is the
// depth the sensor reports.
Hit castRay(int column, int row, const Vec& ball) {
    const double u = (column + 0.5 - kCentreX) / kFocalPixels;
    const double v = (row + 0.5 - kCentreY) / kFocalPixels;
    const Vec d = {u, v * kTiltCosine + kTiltSine, kTiltCosine - v * kTiltSine};
    const double tBall = hitBall({0, 0, 0}, d, ball);
    double t = kWallZ / d.z;
    Surface s = kWall;
    if (d.y > kNear && kFloorY / d.y < t) {
        t = kFloorY / d.y;
        s = kFloor;
    }
    if (tBall > 0.0 && tBall < t) {
        t = tBall;
        s = kBall;
    }
    return {s, {d.x * t, d.y * t, d.z * t}, t};
}

// True where the ball stands between the projector and the point: the depth
// camera sees the point but no pattern falls on it, so it has no reading.
bool inShadow(const Vec& p, const Vec& ball) {
    const Vec projector = {kProjectorOffsetX, 0.0, 0.0};
    const Vec d = {p.x - projector.x, p.y - projector.y, p.z - projector.z};
    const double t = hitBall(projector, d, ball);
    return t > 1e-6 && t < 1.0 - 1e-6;
}

void shade(const Hit& h, const Vec& ball, uint8_t* bgrx) {
    double r, g, b;
    if (h.surface == kBall) {
        const double inv = 1.0 / kBallRadius;
        const Vec n = {(h.point.x - ball.x) * inv, (h.point.y - ball.y) * inv, (h.point.z - ball.z) * inv};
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

}  // namespace

void renderRoomDepth(uint32_t frameNumber, uint16_t* out) {
    const Vec ball = ballCentre(frameNumber);
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            const Hit h = castRay(column, row, ball);
            const long millimetres = lround(h.depth * 1000.0);
            const bool dark = millimetres > kMaxDepthMm || (h.surface != kBall && inShadow(h.point, ball));
            out[row * kWidth + column] = dark ? 0 : static_cast<uint16_t>(millimetres);
        }
    }
}

void renderRoomColour(uint32_t frameNumber, uint8_t* out) {
    const Vec ball = ballCentre(frameNumber);
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            shade(castRay(column, row, ball), ball, out + 4 * (row * kWidth + column));
        }
    }
}
