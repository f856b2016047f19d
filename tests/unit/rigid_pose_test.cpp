// Rotations and their quaternions against known values (x, y, z, w), and
// turns near and at a half turn, where the quaternion comes from the
// largest diagonal entry: each of the three branches, about skew axes so
// that every entry of its sums and differences counts.

#include <gtest/gtest.h>
#include <math.h>

#include "geometry/rigid_pose.h"

// Checks the conversions between rotation matrices and quaternions in both directions against a
// table of known turns, then checks that a pose built from a twist is undone by its inverse and
// keeps lengths and angle.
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
        // q and -q describe the same rotation, so this comparison also fixes the sign: w must come
        // out as in the table, not negated.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], c.q[k], 1e-12) << c.name << " q" << k;
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[k], c.rotation[k], 1e-12) << c.name << " r" << k;
    }
}

TEST(RigidPose, QuaternionsOfTurnsNearAHalfTurnGoBothWays) {
    struct Case {
        const char* name;
        double axis[3];  // any length
        double degrees;
    } cases[] = {
        {"170 about x", {1, 0, 0}, 170},
        {"170 about y", {0, 1, 0}, 170},
        {"170 about z", {0, 0, 1}, 170},
        {"175 about (6,-2,3), x largest", {6, -2, 3}, 175},
        {"175 about (2,6,-3), y largest", {2, 6, -3}, 175},
        {"175 about (-3,2,6), z largest", {-3, 2, 6}, 175},
        // Past a half turn the branch's w is negative: the quaternion is
        // turned to w >= 0.
        {"190 about (6,-2,3)", {6, -2, 3}, 190},
        {"190 about (2,6,-3)", {2, 6, -3}, 190},
        {"190 about (-3,2,6)", {-3, 2, 6}, 190},
        {"180 about x", {1, 0, 0}, 180},
        {"180 about y", {0, 1, 0}, 180},
        {"180 about z", {0, 0, 1}, 180},
        {"180 about (6,-2,3)", {6, -2, 3}, 180},
        {"180 about (2,6,-3)", {2, 6, -3}, 180},
        {"180 about (-3,2,6)", {-3, 2, 6}, 180},
    };
    for (const Case& c : cases) {
        const double length = sqrt(c.axis[0] * c.axis[0] + c.axis[1] * c.axis[1] + c.axis[2] * c.axis[2]);
        const double k[3] = {c.axis[0] / length, c.axis[1] / length, c.axis[2] / length};
        // Rodrigues' rotation, exact at a half turn (sin(pi) is not 0 in
        // doubles), and the quaternion (sin(a/2) k, cos(a/2)) with w >= 0.
        const bool half = c.degrees == 180;
        const double a = c.degrees * kPi / 180, cs = half ? -1 : cos(a), sn = half ? 0 : sin(a);
        double rotation[9];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) rotation[3 * i + j] = (i == j ? cs : 0) + (1 - cs) * (k[i] * k[j]);
        }
        rotation[1] -= sn * k[2], rotation[3] += sn * k[2];
        rotation[2] += sn * k[1], rotation[6] -= sn * k[1];
        rotation[5] -= sn * k[0], rotation[7] += sn * k[0];
        const double sign = cos(a / 2) < 0 ? -1 : 1;
        const double expected[4] = {sign * sin(a / 2) * k[0], sign * sin(a / 2) * k[1], sign * sin(a / 2) * k[2],
                                    sign * cos(a / 2)};

        double q[4], back[9];
        quaternionFromRotation(rotation, q);
        rotationFromQuaternion(q, back);
        EXPECT_GE(q[3], 0) << c.name;
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-12) << c.name;
        // At a half turn w is 0 and q and -q are the same turn.
        const double flip = half && q[0] * expected[0] + q[1] * expected[1] + q[2] * expected[2] < 0 ? -1 : 1;
        for (int n = 0; n < 4; ++n) EXPECT_NEAR(flip * q[n], expected[n], 1e-12) << c.name << " q" << n;
        for (int n = 0; n < 9; ++n) EXPECT_NEAR(back[n], rotation[n], 1e-12) << c.name << " r" << n;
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
    // The twist's first three numbers are the rotation vector, whose length is the angle:
    // sqrt(0.38), about 0.616 radians, well under half a turn.
    EXPECT_NEAR(turnBetween(kIdentityPose, p), norm(Vec3{0.3, -0.2, 0.5}), 1e-12);
}
