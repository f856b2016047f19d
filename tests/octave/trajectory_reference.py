#!/usr/bin/env python3
"""The TUM RGB-D benchmark's two trajectory figures, computed here in numpy
on their own (not from korvanel's code) for the Octave test to compare
korvanel_trajectory_error against:

  ATE  each trajectory stamp paired with a ground-truth stamp less than
       20 ms away, greedily, the closest pairs first, each stamp used once;
       the trajectory's positions rigidly aligned to the truth's (Horn's
       closed form, no scale); the distances left.
  RPE  for each trajectory stamp, the one nearest it plus 1 s (unless that
       is the last); each pose of both pairs looked up at the ground-truth
       stamp nearest it, dropped if that is more than twice the truth's
       median interval away; the trajectory's relative motion compared with
       the truth's.

Both files are TUM's text form (timestamp tx ty tz qx qy qz qw, '#'
comments).  Prints one "name value" line per figure.

usage: trajectory_reference.py GROUNDTRUTH TRAJECTORY
"""
import sys

import numpy as np


def read_poses(name):
    poses = {}
    with open(name) as f:
        for line in f:
            fields = line.replace(",", " ").replace("\t", " ").split()
            if fields and not line.startswith("#"):
                poses[float(fields[0])] = np.array([float(v) for v in fields[1:8]])
    return poses


def matrix(pose):
    t, q = pose[:3], pose[3:7] / np.linalg.norm(pose[3:7])
    x, y, z, w = q
    m = np.eye(4)
    m[:3, :3] = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                 [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                 [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    m[:3, 3] = t
    return m


def pair_by_time(truth, estimate, within=0.02):
    candidates = sorted((abs(a - b), a, b) for a in truth for b in estimate if abs(a - b) < within)
    used_a, used_b, pairs = set(), set(), []
    for _, a, b in candidates:
        if a not in used_a and b not in used_b:
            used_a.add(a)
            used_b.add(b)
            pairs.append((a, b))
    return sorted(pairs)


def nearest(sorted_stamps, t):
    # The tools' own search: a bisection keeping the closest stamp it passes.
    lo, hi, best, gap = 0, len(sorted_stamps), 0, abs(sorted_stamps[0] - t)
    while lo < hi:
        mid = (lo + hi) // 2
        if abs(sorted_stamps[mid] - t) < gap:
            gap, best = abs(sorted_stamps[mid] - t), mid
        if sorted_stamps[mid] == t:
            return mid
        if sorted_stamps[mid] > t:
            hi = mid
        else:
            lo = mid + 1
    return best


def ate(truth, estimate):
    pairs = pair_by_time(truth, estimate)
    if not pairs:
        return {"associated": 0}
    data = np.array([truth[a][:3] for a, _ in pairs]).T
    model = np.array([estimate[b][:3] for _, b in pairs]).T
    m0, d0 = model - model.mean(1, keepdims=True), data - data.mean(1, keepdims=True)
    u, _, vt = np.linalg.svd(d0 @ m0.T)
    s = np.diag([1, 1, np.sign(np.linalg.det(u) * np.linalg.det(vt)) or 1])
    rotation = u @ s @ vt
    shift = data.mean(1) - rotation @ model.mean(1)
    error = np.linalg.norm(rotation @ model + shift[:, None] - data, axis=0)
    return {"associated": len(pairs), "rmse": np.sqrt(np.mean(error ** 2)), "mean": error.mean(),
            "median": np.median(error), "max": error.max()}


def rpe(truth, estimate, delta=1.0):
    gt, est = sorted(truth), sorted(estimate)
    limit = 2 * np.median(np.diff(gt))
    moved, turned = [], []
    for i, t0 in enumerate(est):
        j = nearest(est, t0 + delta)
        if j == len(est) - 1:
            continue
        t1 = est[j]
        g0, g1 = gt[nearest(gt, t0)], gt[nearest(gt, t1)]
        if abs(g0 - t0) > limit or abs(g1 - t1) > limit:
            continue
        step_est = np.linalg.inv(matrix(estimate[t1])) @ matrix(estimate[t0])
        step_gt = np.linalg.inv(matrix(truth[g1])) @ matrix(truth[g0])
        error = np.linalg.inv(step_est) @ step_gt
        moved.append(np.linalg.norm(error[:3, 3]))
        turned.append(np.arccos(min(1, max(-1, (np.trace(error[:3, :3]) - 1) / 2))))
    if not moved:
        return {"pairs": 0}
    return {"pairs": len(moved), "translation": np.sqrt(np.mean(np.square(moved))),
            "rotation": np.degrees(np.sqrt(np.mean(np.square(turned))))}


def main():
    truth, estimate = read_poses(sys.argv[1]), read_poses(sys.argv[2])
    for prefix, figures in (("ate", ate(truth, estimate)), ("rpe", rpe(truth, estimate))):
        for name, value in figures.items():
            print(f"{prefix}.{name} {value:.17g}")


if __name__ == "__main__":
    main()
