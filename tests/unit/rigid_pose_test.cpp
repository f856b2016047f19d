// Rotations and their quaternions against known values (x, y, z, w).

#include <gtest/gtest.h>
#include <math.h>

#include "geometry/rigid_pose.h"

TEST(RigidPose, QuaternionsOfKnownRotations) {
    const double h = sqrt(0.5);
    struct Case {
        const char* name;
        double rotation[9];
        double q[4];
    } cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {"90 about x", {1, 0, 0, 0, 0, -1, 0, 1, 0}, {h, 0, 0, h}},
        {"90 about y", {0, 0, 1, 0, 1, 0, -1, 0, 0}, {0, h, 0, h}},
        {"90 about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, h, h}},
        {"180 about x", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 0, 0, 0}},
        {"120 about (1,1,1)", {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0.5, 0.5, 0.5, 0.5}},
    };
    for (const Case& c : cases) {
        double q[4], r[9];
        quaternionFromRotation(c.rotation, q);
        rotationFromQuaternion(c.q, r);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], c.q[k], 1e-12) << c.name << " q" << k;
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[k], c.rotation[k], 1e-12) << c.name << " r" << k;
    }
}

TEST(RigidPose, ComposeAndInverseUndoEachOther) {
    const double xi[6] = {0.3, -0.2, 0.5, 1, 2, 3};
    const RigidPose p = poseFromTwist(xi);
    const RigidPose back = composePoses(inversePose(p), p);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(back.rotation[k], kIdentityPose.rotation[k], 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back.translation[k], 0, 1e-12);
    const Vec3 v = transformPoint(p, {1, 0, 0});
    EXPECT_NEAR(norm(v - poseOrigin(p)), 1, 1e-12);
    EXPECT_NEAR(turnBetween(kIdentityPose, p), norm(Vec3{0.3, -0.2, 0.5}), 1e-12);
}
