/*
 * Turns one triangle mesh held in arrays into the complete bytes of a PLY, OBJ, STL or GLB file,
 * in memory; nothing here opens or writes a file. encodeMesh is the way in: it empties the output,
 * refuses meshes whose counts would not fit the format's 32-bit fields, then hands over to one
 * encoder, which reserves space and appends through the small put helpers. The encoders check no
 * sizes themselves and report failure only by throwing, so they rely on encodeMesh for both.
 * Colours are optional, a null pointer meaning none, and STL carries neither them nor the vertex
 * normals.
 */
#include "io/mesh_files.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <limits>
#include <exception>
#include <string>

namespace {

const char* const kWriter = "korvanel_write_mesh";

// glTF's numbers for what its binary holds.
constexpr uint32_t kGlbMagic = 0x46546C67;     // "glTF"
constexpr uint32_t kGlbVersion = 2;
// put32 sends the low byte first, so 0x4E4F534A goes out as 4A 53 4F 4E, which reads "JSON" in the
// file.
constexpr uint32_t kGlbJsonChunk = 0x4E4F534A;  // "JSON"
constexpr uint32_t kGlbBinaryChunk = 0x004E4942; // "BIN\0"
constexpr int kGlFloat = 5126;
constexpr int kGlUnsignedByte = 5121;
constexpr int kGlUnsignedInt = 5125;
constexpr int kGlArrayBuffer = 34962;
constexpr int kGlElementArrayBuffer = 34963;
constexpr int kGlTriangles = 4;
constexpr size_t kStlHeaderBytes = 80;
// Twelve floats (a normal and three corners, 48 bytes) and a two-byte attribute count.
constexpr size_t kStlFaceBytes = 50;

// Byte writers that keep the file little-endian whatever the host.
void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}
void putFloat(std::vector<uint8_t>& out, float value) {
    uint32_t bits;
    // Copying the bits avoids reading a float through an integer pointer, which C++ leaves
    // undefined. 1.0f is 0x3F800000 and is written as 00 00 80 3F.
    memcpy(&bits, &value, sizeof bits);
    put32(out, bits);
}
void putText(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// A float in the shortest decimal that reads back as the same float, in
// the C locale whatever the host set: OBJ's numbers and glTF's bounds.
void putNumber(std::string& out, float value) {
    char text[32];
    // The result's error code can go unread because the buffer always suffices: a float's shortest
    // form stays well under 32 characters, and the integer overload below needs at most 20 digits
    // of its 24. Callers cast integers to uint64_t, since an int would match both overloads
    // equally well and not compile.
    const std::to_chars_result made = std::to_chars(text, text + sizeof text, value);
    out.append(text, made.ptr);
}
void putNumber(std::string& out, uint64_t value) {
    char text[24];
    const std::to_chars_result made = std::to_chars(text, text + sizeof text, value);
    out.append(text, made.ptr);
}

// Positions are kept as doubles but written as floats. Taking them from here in both the bounds
// and the data of the GLB keeps the two exactly equal.
float coordinate(const MeshArrays& mesh, size_t vertex, int axis) {
    return static_cast<float>(mesh.vertices[3 * vertex + axis]);
}

void encodePly(const MeshArrays& mesh, std::vector<uint8_t>& out) {
    std::string header = "ply\nformat binary_little_endian 1.0\ncomment written by ";
    header += kWriter;
    header += "\nelement vertex ";
    putNumber(header, static_cast<uint64_t>(mesh.vertexCount));
    header += "\nproperty float x\nproperty float y\nproperty float z\n"
              "property float nx\nproperty float ny\nproperty float nz\n";
    // This test has to agree with the one in the vertex loop: the header fixes the length of each
    // record, so three bytes too many or too few would shift everything after the first vertex.
    if (mesh.colours) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    header += "element face ";
    putNumber(header, static_cast<uint64_t>(mesh.faceCount));
    header += "\nproperty list uchar int vertex_indices\nend_header\n";
    // A vertex is six floats (24 bytes) plus three colour bytes if present; a face is one count
    // byte plus three 4-byte indices, 13 in all. The size is exact, so the vector does not grow
    // again while filling.
    out.reserve(header.size() + mesh.vertexCount * (24 + (mesh.colours ? 3 : 0)) + mesh.faceCount * 13);
    putText(out, header);
    for (size_t i = 0; i < mesh.vertexCount; ++i) {
        for (int k = 0; k < 3; ++k) putFloat(out, coordinate(mesh, i, k));
        for (int k = 0; k < 3; ++k) putFloat(out, mesh.normals[3 * i + k]);
        if (mesh.colours) out.insert(out.end(), mesh.colours + 3 * i, mesh.colours + 3 * i + 3);
    }
    for (size_t f = 0; f < mesh.faceCount; ++f) {
        out.push_back(3);
        for (int k = 0; k < 3; ++k) put32(out, mesh.faces[3 * f + k]);
    }
}

void encodeObj(const MeshArrays& mesh, std::vector<uint8_t>& out) {
    std::string text = "# written by ";
    text += kWriter;
    text += mesh.colours ? ": v x y z red green blue (0..1), vn, f v//vn\n" : ": v x y z, vn, f v//vn\n";
    // Only an estimate, since the decimals vary in length; the vector grows if the text turns out
    // longer.
    out.reserve(mesh.vertexCount * (mesh.colours ? 90 : 70) + mesh.faceCount * 30);
    // Written in runs, so that the text never holds the whole file twice.
    const auto flush = [&]() {
        putText(out, text);
        text.clear();
    };
    for (size_t i = 0; i < mesh.vertexCount; ++i) {
        text += 'v';
        for (int k = 0; k < 3; ++k) {
            text += ' ';
            putNumber(text, coordinate(mesh, i, k));
        }
        if (mesh.colours) {
            for (int k = 0; k < 3; ++k) {
                text += ' ';
                // Colour bytes become fractions here, so 51 is written as 0.2 and 255 as 1.
                putNumber(text, static_cast<float>(mesh.colours[3 * i + k] / 255.0));
            }
        }
        text += "\nvn";
        for (int k = 0; k < 3; ++k) {
            text += ' ';
            putNumber(text, mesh.normals[3 * i + k]);
        }
        text += '\n';
        if (text.size() > 65536) flush();
    }
    for (size_t f = 0; f < mesh.faceCount; ++f) {
        text += 'f';
        for (int k = 0; k < 3; ++k) {
            // OBJ counts from 1, so index 0 becomes "1//1". The same number serves twice because
            // vertex i and normal i are written as a pair; the gap between the slashes is the
            // absent texture coordinate.
            const uint64_t number = static_cast<uint64_t>(mesh.faces[3 * f + k]) + 1;
            text += ' ';
            putNumber(text, number);
            text += "//";
            putNumber(text, number);
        }
        text += '\n';
        if (text.size() > 65536) flush();
    }
    flush();
}

void encodeStl(const MeshArrays& mesh, std::vector<uint8_t>& out) {
    out.reserve(kStlHeaderBytes + 4 + kStlFaceBytes * mesh.faceCount);
    // A binary file's header must not start with "solid", which marks the
    // text form.
    char header[kStlHeaderBytes] = {};
    snprintf(header, sizeof header, "binary STL written by %s, metres", kWriter);
    out.insert(out.end(), header, header + kStlHeaderBytes);
    put32(out, static_cast<uint32_t>(mesh.faceCount));
    for (size_t f = 0; f < mesh.faceCount; ++f) {
        const double* corner[3];
        // The index becomes an address directly, so it has to be below vertexCount.
        for (int k = 0; k < 3; ++k) corner[k] = mesh.vertices + 3 * static_cast<size_t>(mesh.faces[3 * f + k]);
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = corner[1][k] - corner[0][k];
            v[k] = corner[2][k] - corner[0][k];
        }
        // The cross product of two edges, worked in double before any rounding to float. Corners
        // (0,0,0), (1,0,0), (0,1,0) give u = (1,0,0), v = (0,1,0) and n = (0,0,1): the normal
        // faces the side from which the corners run anticlockwise.
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A face with no area has length 0 and gets a zero normal, where dividing would have
        // written NaN.
        for (int k = 0; k < 3; ++k) putFloat(out, length > 0 ? static_cast<float>(n[k] / length) : 0.0f);
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) putFloat(out, static_cast<float>(corner[c][k]));
        }
        out.push_back(0);  // the attribute byte count, unused
        out.push_back(0);
    }
}

// One accessor of the glTF's JSON.
void putAccessor(std::string& json, int view, int componentType, bool normalized, size_t count, const char* type,
                 const float* least, const float* most) {
    json += "{\"bufferView\":";
    putNumber(json, static_cast<uint64_t>(view));
    json += ",\"componentType\":";
    putNumber(json, static_cast<uint64_t>(componentType));
    if (normalized) json += ",\"normalized\":true";
    json += ",\"count\":";
    putNumber(json, static_cast<uint64_t>(count));
    json += ",\"type\":\"";
    json += type;
    json += '"';
    // Bounds are given as a pair of three-value arrays or not at all. glTF demands them for
    // POSITION, so only that accessor passes them.
    if (least) {
        for (int bound = 0; bound < 2; ++bound) {
            json += bound == 0 ? ",\"min\":[" : "],\"max\":[";
            const float* values = bound == 0 ? least : most;
            for (int k = 0; k < 3; ++k) {
                if (k > 0) json += ',';
                putNumber(json, values[k]);
            }
        }
        json += ']';
    }
    json += '}';
}

void encodeGlb(const MeshArrays& mesh, std::vector<uint8_t>& out) {
    // The binary buffer's parts, each a multiple of four bytes long, so
    // every part starts aligned: positions, normals, colours, indices.
    const size_t n = mesh.vertexCount;
    // With 4 vertices, 2 faces and colours the parts take 48, 48, 16 and 24 bytes, so they start
    // at 0, 48, 96 and 112 and end at 136. Colours take four bytes a vertex, not three, to keep
    // the alignment.
    const size_t sizes[4] = {12 * n, 12 * n, mesh.colours ? 4 * n : 0, 12 * mesh.faceCount};
    const int targets[4] = {kGlArrayBuffer, kGlArrayBuffer, kGlArrayBuffer, kGlElementArrayBuffer};
    float least[3], most[3];
    for (int k = 0; k < 3; ++k) {
        least[k] = std::numeric_limits<float>::infinity();
        most[k] = -least[k];
    }
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            const float value = coordinate(mesh, i, k);
            least[k] = value < least[k] ? value : least[k];
            most[k] = value > most[k] ? value : most[k];
        }
    }
    std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"";
    json += kWriter;
    // The node's rotation is a quaternion in x, y, z, w order: a half turn about x, which shows
    // (x, y, z) as (x, -y, -z). The stored positions and normals stay as the mesh has them.
    json += "\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
            "\"nodes\":[{\"mesh\":0,\"rotation\":[1,0,0,0]}],"
            "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1";
    if (mesh.colours) json += ",\"COLOR_0\":2";
    json += "},\"indices\":";
    json += mesh.colours ? "3" : "2";
    json += ",\"mode\":";
    putNumber(json, static_cast<uint64_t>(kGlTriangles));
    json += "}]}],\"buffers\":[{\"byteLength\":";
    const size_t binary = sizes[0] + sizes[1] + sizes[2] + sizes[3];
    putNumber(json, static_cast<uint64_t>(binary));
    json += "}],\"bufferViews\":[";
    size_t offset = 0;
    bool firstView = true;
    for (int part = 0; part < 4; ++part) {
        // An absent colour part gets no view, so the indices move from view 3 to view 2, matching
        // the accessor number chosen above.
        if (sizes[part] == 0) continue;
        json += firstView ? "{\"buffer\":0,\"byteOffset\":" : ",{\"buffer\":0,\"byteOffset\":";
        firstView = false;
        putNumber(json, static_cast<uint64_t>(offset));
        json += ",\"byteLength\":";
        putNumber(json, static_cast<uint64_t>(sizes[part]));
        json += ",\"target\":";
        putNumber(json, static_cast<uint64_t>(targets[part]));
        json += '}';
        offset += sizes[part];
    }
    json += "],\"accessors\":[";
    // Each accessor reads the view of the same number, so they must be listed in the order of the
    // parts.
    int view = 0;
    putAccessor(json, view++, kGlFloat, false, n, "VEC3", least, most);
    json += ',';
    putAccessor(json, view++, kGlFloat, false, n, "VEC3", nullptr, nullptr);
    if (mesh.colours) {
        json += ',';
        putAccessor(json, view++, kGlUnsignedByte, true, n, "VEC4", nullptr, nullptr);
    }
    json += ',';
    putAccessor(json, view, kGlUnsignedInt, false, 3 * mesh.faceCount, "SCALAR", nullptr, nullptr);
    json += "]}";
    while (json.size() % 4 != 0) json += ' ';  // the JSON chunk is padded with spaces

    // The JSON has its final, padded length from here on; both length fields below depend on that.
    // The binary part needs no padding, being a sum of multiples of four.
    out.reserve(12 + 8 + json.size() + 8 + binary);
    put32(out, kGlbMagic);
    put32(out, kGlbVersion);
    put32(out, static_cast<uint32_t>(12 + 8 + json.size() + 8 + binary));
    put32(out, static_cast<uint32_t>(json.size()));
    put32(out, kGlbJsonChunk);
    putText(out, json);
    put32(out, static_cast<uint32_t>(binary));
    put32(out, kGlbBinaryChunk);
    // The data follows in exactly the order in which the byte offsets were added up: positions,
    // normals, colours, indices.
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) putFloat(out, coordinate(mesh, i, k));
    }
    for (size_t i = 0; i < 3 * n; ++i) putFloat(out, mesh.normals[i]);
    if (mesh.colours) {
        for (size_t i = 0; i < n; ++i) {
            out.insert(out.end(), mesh.colours + 3 * i, mesh.colours + 3 * i + 3);
            // Opaque alpha fills the fourth byte; as the accessor is normalized, 255 reads as 1.0.
            out.push_back(255);
        }
    }
    for (size_t i = 0; i < 3 * mesh.faceCount; ++i) put32(out, mesh.faces[i]);
}

bool failBecause(char* reason, size_t reasonSize, const char* what) {
    snprintf(reason, reasonSize, "%s", what);
    return false;
}

}  // namespace

bool encodeMesh(MeshFormat format, const MeshArrays& mesh, std::vector<uint8_t>& bytes, char* reason,
                size_t reasonSize) {
    bytes.clear();
    // Every format numbers vertices in 32 bits (PLY's int, glTF's indices);
    // STL counts faces in 32 bits and glTF its file's length.
    const uint64_t kMostIndices = static_cast<uint64_t>(INT32_MAX);
    // Dividing by 3 keeps the number of face corners within the limit too, so at most 715827882
    // faces pass.
    if (mesh.vertexCount > kMostIndices || mesh.faceCount > kMostIndices / 3) {
        return failBecause(reason, reasonSize, "the mesh has more vertices or faces than the format can number");
    }
    if (format == MeshFormat::glb) {
        // Colours are counted even when absent, which errs on the strict side, and the 64-bit
        // constants keep the products from wrapping where size_t is 32 bits. The megabyte held
        // back leaves room for the JSON and headers: 150 million vertices pass with 7 million
        // faces but not with 8 million.
        const uint64_t binary = 28ull * mesh.vertexCount + 12ull * mesh.faceCount;
        if (binary > UINT32_MAX - (1u << 20)) {
            return failBecause(reason, reasonSize, "the mesh is larger than a glTF binary file can be (4 GB)");
        }
    }
    try {
        switch (format) {
            case MeshFormat::ply: encodePly(mesh, bytes); break;
            case MeshFormat::obj: encodeObj(mesh, bytes); break;
            case MeshFormat::stl: encodeStl(mesh, bytes); break;
            case MeshFormat::glb: encodeGlb(mesh, bytes); break;
        }
    } catch (const std::exception&) {  // bad_alloc, or length_error past what a vector can hold
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity, and leaves no half-made file in the caller's hands.
        std::vector<uint8_t>().swap(bytes);
        return failBecause(reason, reasonSize, "memory ran short while the file was made");
    }
    return true;
}
