/* A triangle mesh as the bytes of a file other programs read: binary PLY,
 * OBJ, binary STL or binary glTF 2.0 (.glb).  Encoding only; the caller
 * writes the bytes (whole_file.h). */
#ifndef KORVANEL_FRAMES_MESH_FILES_H
#define KORVANEL_FRAMES_MESH_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

/* The formats, in the order korvanel_write_mesh numbers them (from 1). */
enum class MeshFormat { ply, obj, stl, glb };

/* A mesh the caller owns: vertices (x, y, z metres, three doubles each,
 * stored as floats by every format), their normals (three floats each, unit
 * length) and colours (red, green, blue bytes each, or null for none), and
 * faces (three 0-based vertex numbers each, every one below vertexCount). */
struct MeshArrays {
    size_t vertexCount;
    const double* vertices;
    const float* normals;
    const uint8_t* colours;
    size_t faceCount;
    const uint32_t* faces;
};

/* The whole file of `mesh` in `format` into `bytes` (replacing what it
 * held), little-endian where binary:
 *   ply  x y z nx ny nz float, red green blue uchar (with colours), faces
 *        as a uchar count (3) and three int indices;
 *   obj  "v x y z r g b" (colours 0..1; "v x y z" without), "vn nx ny nz",
 *        "f a//a b//b c//c" (1-based), numbers in the shortest form that
 *        reads back as the same float;
 *   stl  an 80-byte header, the face count, and each face's normal (from
 *        its corners, right-handed; 0 0 0 for one without area) and three
 *        corners as floats;
 *   glb  one mesh of triangles: POSITION (with its min and max), NORMAL,
 *        COLOR_0 (normalised unsigned bytes, VEC4, alpha 255) and indices
 *        (UNSIGNED_INT), in one binary buffer; under a node turned half
 *        way about x so that viewers, which take y as up, show the
 *        camera's up (-y) as up; the buffer holds the coordinates as given.
 * Blocks while it works; false with a reason in `reason` when a count is
 * beyond what the format can hold or memory ran short. */
bool encodeMesh(MeshFormat format, const MeshArrays& mesh, std::vector<uint8_t>& bytes, char* reason,
                size_t reasonSize);

#endif
