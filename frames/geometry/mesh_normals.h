/* Per-vertex normals of a triangle mesh, for the mesh writers. */
#ifndef KORVANEL_FRAMES_MESH_NORMALS_H
#define KORVANEL_FRAMES_MESH_NORMALS_H

#include <stddef.h>
#include <stdint.h>

/* The unit normal of each of `vertexCount` vertices (x, y, z doubles each)
 * into `normals` (three floats each, caller's): the sum of the right-hand
 * normals of the `faceCount` faces around it (three 0-based vertex numbers
 * each, every one below vertexCount), each as long as twice its area, so
 * that a large face counts for more than a sliver, scaled to unit length.
 * A vertex no face with an area touches gets kNoNormal.  Does not block;
 * cannot fail. */
void vertexNormals(const double* vertices, size_t vertexCount, const uint32_t* faces, size_t faceCount,
                   float* normals);

/* What a vertex without faces gets: toward the camera that saw the scan
 * (-z in its coordinates), a unit vector as glTF requires. */
extern const float kNoNormal[3];

#endif
