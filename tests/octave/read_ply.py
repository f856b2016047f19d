#!/usr/bin/env python3
"""Reads a PLY file with Open3D (Debian's python3-open3d), a reader nobody
here wrote, and writes what it found for the Octave test to compare:
OUT.xyz (float64 x, y, z per point) and OUT.rgb (uint8 red, green, blue).

usage: read_ply.py FILE OUT
"""
import sys

import numpy as np
import open3d as o3d


def main():
    cloud = o3d.io.read_point_cloud(sys.argv[1], format="ply")
    points = np.asarray(cloud.points, dtype="<f8")
    colours = np.rint(np.asarray(cloud.colors) * 255).astype(np.uint8)
    if len(points) == 0:
        sys.exit("Open3D read no points")
    points.tofile(sys.argv[2] + ".xyz")
    colours.tofile(sys.argv[2] + ".rgb")
    print(f"{len(points)} points, {len(colours)} colours")


if __name__ == "__main__":
    main()
