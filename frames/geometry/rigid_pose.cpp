/*
 * Composes, inverts and compares rigid motions, and converts them from twists and the camera
 * model; the quaternion pair works on bare rotations. Rotations are taken to be orthonormal, and
 * no function here restores that after rounding.
 */
#include "geometry/rigid_pose.h"

#include <string.h>

#include <algorithm>

const RigidPose kIdentityPose = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};

RigidPose composePoses(const RigidPose& a, const RigidPose& b) {
    RigidPose c;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            c.rotation[3 * i + j] = a.rotation[3 * i] * b.rotation[j] + a.rotation[3 * i + 1] * b.rotation[3 + j] +
                                    a.rotation[3 * i + 2] * b.rotation[6 + j];
        }
    }
    // From a(b(v)) = Ra Rb v + (Ra tb + ta): the new translation is b's origin moved by a.
    const Vec3 t = transformPoint(a, poseOrigin(b));
    c.translation[0] = t.x;
    c.translation[1] = t.y;
    c.translation[2] = t.z;
    return c;
}

RigidPose inversePose(const RigidPose& p) {
    RigidPose q;
    for (int i = 0; i < 3; ++i) {
        // The transpose is the inverse only while the rotation is orthonormal.
        for (int j = 0; j < 3; ++j) q.rotation[3 * i + j] = p.rotation[3 * j + i];
    }
    // Solving p' = R v + t for v gives a translation of -R^T t, so q's rotation has to be filled
    // first.
    const Vec3 t = rotateVector(q, poseOrigin(p));
    q.translation[0] = -t.x;
    q.translation[1] = -t.y;
    q.translation[2] = -t.z;
    return q;
}

RigidPose poseFromTwist(const double* xi) {
    const Vec3 w = {xi[0], xi[1], xi[2]};
    const double angle = norm(w);
    RigidPose p = kIdentityPose;
    // A zero rotation vector has no axis to divide out, and keeps the identity rotation.
    if (angle > 0) {
        // Rodrigues' formula about the unit axis k.
        const Vec3 k = (1 / angle) * w;
        const double c = cos(angle), s = sin(angle), v = 1 - c;
        const double m[9] = {c + k.x * k.x * v,       k.x * k.y * v - k.z * s, k.x * k.z * v + k.y * s,
                             k.y * k.x * v + k.z * s, c + k.y * k.y * v,       k.y * k.z * v - k.x * s,
                             k.z * k.x * v - k.y * s, k.z * k.y * v + k.x * s, c + k.z * k.z * v};
        memcpy(p.rotation, m, sizeof m);
    }
    // The translation is taken as it stands, not coupled with the rotation as in the full
    // exponential map.
    p.translation[0] = xi[3];
    p.translation[1] = xi[4];
    p.translation[2] = xi[5];
    return p;
}

double turnBetween(const RigidPose& a, const RigidPose& b) {
    double trace = 0;  // of a^T b
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) trace += a.rotation[3 * k + i] * b.rotation[3 * k + i];
    }
    // The trace is 1 + 2 cos(angle): 3 gives 0, -1 gives pi. Rounding can push the cosine just
    // past 1, where acos would return NaN, hence the clamp.
    return acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2)));
}

RigidPose depthToColourPose(const CameraModel& model) {
    RigidPose p;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) p.rotation[3 * i + j] = model.rotation[3 * j + i];
        p.translation[i] = model.translation[i];
    }
    return p;
}

// Each branch takes its root from a component well away from zero and divides the others by s,
// four times that component. A half turn about x, diagonal (1, -1, -1), has trace -1 and takes the
// second branch: s = 4, q = (1, 0, 0, 0).
void quaternionFromRotation(const double* r, double* q) {
    const double trace = r[0] + r[4] + r[8];
    if (trace > 0) {
        const double s = 2 * sqrt(trace + 1);
        q[3] = s / 4, q[0] = (r[7] - r[5]) / s, q[1] = (r[2] - r[6]) / s, q[2] = (r[3] - r[1]) / s;
    } else if (r[0] > r[4] && r[0] > r[8]) {
        const double s = 2 * sqrt(1 + r[0] - r[4] - r[8]);
        q[3] = (r[7] - r[5]) / s, q[0] = s / 4, q[1] = (r[1] + r[3]) / s, q[2] = (r[2] + r[6]) / s;
    } else if (r[4] > r[8]) {
        const double s = 2 * sqrt(1 + r[4] - r[0] - r[8]);
        q[3] = (r[2] - r[6]) / s, q[0] = (r[1] + r[3]) / s, q[1] = s / 4, q[2] = (r[5] + r[7]) / s;
    } else {
        const double s = 2 * sqrt(1 + r[8] - r[0] - r[4]);
        q[3] = (r[3] - r[1]) / s, q[0] = (r[2] + r[6]) / s, q[1] = (r[5] + r[7]) / s, q[2] = s / 4;
    }
    // q and -q are the same rotation; this picks the one with w >= 0.
    if (q[3] < 0) {
        for (int i = 0; i < 4; ++i) q[i] = -q[i];
    }
}

void rotationFromQuaternion(const double* q, double* r) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Holds for a unit quaternion only; q is not normalised here.
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    memcpy(r, m, sizeof m);
}
