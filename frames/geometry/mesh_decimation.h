/* A smaller triangle mesh of the same shape: quadric-error edge collapse
 * (Garland and Heckbert's), for meshes other programs take in. */
#ifndef KORVANEL_FRAMES_MESH_DECIMATION_H
#define KORVANEL_FRAMES_MESH_DECIMATION_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

/* Collapses edges of the mesh (`vertexCount` vertices, x y z doubles each;
 * their colours, three bytes each, or null; `faceCount` faces, three
 * 0-based vertex numbers each, all below vertexCount) until at most
 * `targetFaces` faces are left or no edge can go, cheapest first by the
 * summed squared distances (weighted by area) of the new vertex to the
 * planes of the original faces merged into it; the new vertex is where that
 * sum is least, its colour interpolated along the edge.  An edge on the
 * mesh's rim also keeps the new vertex near the planes at right angles to
 * the faces along it, so that holes and outer edges keep their outline; no
 * collapse that would flip a face over or join two sheets (two vertices
 * sharing more neighbours than the faces between them) is made, so the
 * mesh stays as manifold as it was.  The result, with unused vertices left
 * out and those kept in their first order, is in `outVertices`,
 * `outColours` (empty without colours) and `outFaces`.  Ties are broken by
 * vertex number: the same mesh gives the same bits.  Blocks while it works
 * (one thread); false only when memory ran short. */
bool decimateMesh(const double* vertices, const uint8_t* colours, size_t vertexCount, const uint32_t* faces,
                  size_t faceCount, size_t targetFaces, std::vector<double>& outVertices,
                  std::vector<uint8_t>& outColours, std::vector<uint32_t>& outFaces);

#endif
