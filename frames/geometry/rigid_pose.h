/* Rigid motions of the cameras and the small vector maths of tracking,
 * fusion and the synthetic room.  Rotations are row by row; nothing here
 * blocks or fails. */
#ifndef KORVANEL_FRAMES_RIGID_POSE_H
#define KORVANEL_FRAMES_RIGID_POSE_H

#include <math.h>

#include "geometry/point_cloud.h"

/* pi, which not every C library names. */
constexpr double kPi = 3.14159265358979323846;

/* A rigid motion: p' = rotation * p + translation. */
struct RigidPose {
    double rotation[9];
    double translation[3];
};

/* The motion that moves nothing. */
extern const RigidPose kIdentityPose;

struct Vec3 {
    double x, y, z;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm(Vec3 a) { return sqrt(dot(a, a)); }

/* The pose's translation as a point. */
inline Vec3 poseOrigin(const RigidPose& p) { return {p.translation[0], p.translation[1], p.translation[2]}; }

/* A direction turned by the pose's rotation, and a point moved by the pose
 * (inline: the inner loops of fusion call them per voxel). */
inline Vec3 rotateVector(const RigidPose& p, Vec3 v) {
    const double* r = p.rotation;
    return {r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
            r[6] * v.x + r[7] * v.y + r[8] * v.z};
}
inline Vec3 transformPoint(const RigidPose& p, Vec3 v) { return rotateVector(p, v) + poseOrigin(p); }

/* `a` after `b`: transformPoint(c, v) == transformPoint(a, transformPoint(b, v)). */
RigidPose composePoses(const RigidPose& a, const RigidPose& b);
RigidPose inversePose(const RigidPose& p);

/* The small motion xi (rotation vector xi[0..2], radians, and translation
 * xi[3..5]) as a pose. */
RigidPose poseFromTwist(const double* xi);

/* The angle in radians of the rotation that takes a's rotation to b's. */
double turnBetween(const RigidPose& a, const RigidPose& b);

/* Where the depth camera sits in the colour camera's coordinates: a depth
 * camera point p is rotation * p + translation there (the model keeps its
 * rotation column-major). */
RigidPose depthToColourPose(const CameraModel& model);

/* A rotation's unit quaternion x, y, z, w (w >= 0), and back. */
void quaternionFromRotation(const double* rotation, double* q);
void rotationFromQuaternion(const double* q, double* rotation);

#endif
