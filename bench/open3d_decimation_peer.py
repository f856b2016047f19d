#!/usr/bin/env python3
"""The peer korvanel_write_mesh's 'faces' is timed against: Open3D (Debian's
python3-open3d) reading a mesh and making it smaller with its own
simplify_quadric_decimation, timed inside this process (the interpreter's
start and the reading excluded); the smaller mesh is written to OUT (PLY)
and each of the mesh's vertices' distance to it measured, as for ours.

  open3d_decimation_peer.py MESH_PLY FACES VOXEL OUT_PLY [OURS_PLY]

Prints one line:
  decimate_s=S faces=N vertices=N within=F [ours_within=F]
within: the share of MESH's vertices within VOXEL (metres) of the smaller
mesh; ours_within the same for OURS_PLY, measured by the same ray caster.
"""
import sys
import time

import numpy as np
import open3d as o3d

def within(vertices, mesh, voxel):
    scene = o3d.t.geometry.RaycastingScene()
    scene.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(mesh))
    distance = scene.compute_distance(o3d.core.Tensor(vertices.astype(np.float32))).numpy()
    return float(np.mean(distance <= voxel))


def main():
    path, faces, voxel, out = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    mesh = o3d.io.read_triangle_mesh(path)
    started = time.perf_counter()
    smaller = mesh.simplify_quadric_decimation(faces)
    seconds = time.perf_counter() - started
    o3d.io.write_triangle_mesh(out, smaller)
    vertices = np.asarray(mesh.vertices)
    line = (f"decimate_s={seconds:.3f} faces={len(smaller.triangles)} vertices={len(smaller.vertices)} "
            f"within={within(vertices, smaller, voxel):.4f}")
    if len(sys.argv) > 5:
        line += f" ours_within={within(vertices, o3d.io.read_triangle_mesh(sys.argv[5]), voxel):.4f}"
    print(line)


if __name__ == "__main__":
    main()
