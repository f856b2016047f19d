// Meshes for other programs: the decimation keeps a flat sheet flat with
// its outline and a closed surface closed and near where it was, reaches
// its target and gives the same bits each time; the encoders' layouts
// (each reader's own check is Open3D's, in tests/octave/test_mesh.m).

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "geometry/mesh_decimation.h"
#include "geometry/mesh_normals.h"
#include "io/mesh_files.h"

namespace {

struct Mesh {
    std::vector<double> vertices;
    std::vector<uint8_t> colours;
    std::vector<uint32_t> faces;
    size_t vertexCount() const { return vertices.size() / 3; }
    size_t faceCount() const { return faces.size() / 3; }
};

// A unit square of n x n cells, two faces each, coloured by x.
Mesh square(int n) {
    Mesh m;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            m.vertices.insert(m.vertices.end(), {double(i) / n, double(j) / n, 0.0});
            m.colours.insert(m.colours.end(), {uint8_t(255 * i / n), 0, 0});
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            m.faces.insert(m.faces.end(), {a, b, d, a, d, c});
        }
    }
    return m;
}

// A closed sphere of radius 1: an octahedron's faces split `levels` times,
// each new vertex pushed out onto the sphere.
Mesh sphere(int levels) {
    Mesh m;
    m.vertices = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
    m.faces = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> middles;
        auto middle = [&](uint32_t a, uint32_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto found = middles.find(key);
            if (found != middles.end()) return found->second;
            double p[3], length = 0;
            for (int k = 0; k < 3; ++k) {
                p[k] = m.vertices[3 * a + k] + m.vertices[3 * b + k];
                length += p[k] * p[k];
            }
            for (int k = 0; k < 3; ++k) m.vertices.push_back(p[k] / sqrt(length));
            return middles[key] = static_cast<uint32_t>(m.vertexCount() - 1);
        };
        std::vector<uint32_t> split;
        for (size_t f = 0; f < m.faceCount(); ++f) {
            const uint32_t a = m.faces[3 * f], b = m.faces[3 * f + 1], c = m.faces[3 * f + 2];
            const uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            split.insert(split.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
        }
        m.faces = split;
    }
    return m;
}

Mesh decimated(const Mesh& m, size_t target) {
    Mesh out;
    EXPECT_TRUE(decimateMesh(m.vertices.data(), m.colours.empty() ? nullptr : m.colours.data(), m.vertexCount(),
                             m.faces.data(), m.faceCount(), target, out.vertices, out.colours, out.faces));
    return out;
}

// Each face's twice-area vector, summed: a flat sheet's stays its area
// times its normal unless a face folds over.
double signedArea(const Mesh& m) {
    double total = 0;
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const double* a = &m.vertices[3 * m.faces[3 * f]];
        const double* b = &m.vertices[3 * m.faces[3 * f + 1]];
        const double* c = &m.vertices[3 * m.faces[3 * f + 2]];
        total += ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
    }
    return total;
}

TEST(MeshDecimation, FlatSheetStaysFlatKeepsItsOutlineAndReachesItsTarget) {
    const Mesh sheet = square(40);
    const Mesh small = decimated(sheet, 200);
    EXPECT_LE(small.faceCount(), 200u);
    EXPECT_GE(small.faceCount(), 150u);
    double least[2] = {1, 1}, most[2] = {0, 0};
    for (size_t i = 0; i < small.vertexCount(); ++i) {
        EXPECT_EQ(small.vertices[3 * i + 2], 0.0);
        for (int k = 0; k < 2; ++k) {
            least[k] = std::min(least[k], small.vertices[3 * i + k]);
            most[k] = std::max(most[k], small.vertices[3 * i + k]);
        }
        // Colours carried: red still follows x.
        EXPECT_NEAR(small.colours[3 * i], 255 * small.vertices[3 * i], 8.0);
    }
    EXPECT_NEAR(least[0], 0, 1e-9);
    EXPECT_NEAR(least[1], 0, 1e-9);
    EXPECT_NEAR(most[0], 1, 1e-9);
    EXPECT_NEAR(most[1], 1, 1e-9);
    // Same area, none folded: the rim kept its outline.
    EXPECT_NEAR(signedArea(small), 1.0, 1e-6);
    const Mesh again = decimated(sheet, 200);
    EXPECT_EQ(again.vertices, small.vertices);
    EXPECT_EQ(again.faces, small.faces);
    EXPECT_EQ(again.colours, small.colours);
}

TEST(MeshDecimation, ClosedSurfaceStaysClosedAndNearItself) {
    const Mesh ball = sphere(5);  // 8192 faces
    const Mesh small = decimated(ball, 500);
    EXPECT_LE(small.faceCount(), 500u);
    EXPECT_GE(small.faceCount(), 450u);
    EXPECT_TRUE(small.colours.empty());
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (size_t f = 0; f < small.faceCount(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = small.faces[3 * f + k], b = small.faces[3 * f + (k + 1) % 3];
            ++edges[std::make_pair(std::min(a, b), std::max(a, b))];
        }
    }
    for (const auto& edge : edges) EXPECT_EQ(edge.second, 2);
    // Euler's characteristic of a sphere: V - E + F = 2.
    EXPECT_EQ(static_cast<long>(small.vertexCount()) - static_cast<long>(edges.size()) +
                  static_cast<long>(small.faceCount()), 2);
    for (size_t i = 0; i < small.vertexCount(); ++i) {
        const double* p = &small.vertices[3 * i];
        EXPECT_NEAR(sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 0.02);
    }
}

TEST(MeshNormals, AreaWeightedAndUnitLength) {
    // A tip above a square: its three faces' normals, each as long as twice
    // its area, summed; a vertex in no face gets the stated normal.
    const double vertices[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 1, 7, 7, 7};
    const uint32_t faces[] = {0, 2, 1, 0, 3, 2, 0, 1, 4, 1, 2, 4, 2, 3, 4};
    float normals[18];
    vertexNormals(vertices, 6, faces, 5, normals);
    const double length = sqrt(1 + 1.5 * 1.5);
    EXPECT_NEAR(normals[12], 1 / length, 1e-6);
    EXPECT_NEAR(normals[13], 0, 1e-6);
    EXPECT_NEAR(normals[14], 1.5 / length, 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(normals[15 + k], kNoNormal[k]);
}

uint32_t word(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST(MeshFiles, Layouts) {
    const Mesh sheet = square(3);  // 16 vertices, 18 faces
    std::vector<float> normals(3 * sheet.vertexCount());
    vertexNormals(sheet.vertices.data(), sheet.vertexCount(), sheet.faces.data(), sheet.faceCount(), normals.data());
    // An odd vertex count (15) so that glTF's parts need their alignment.
    MeshArrays mesh = {15, sheet.vertices.data(), normals.data(), sheet.colours.data(), 0, sheet.faces.data()};
    std::vector<uint32_t> faces;
    for (size_t f = 0; f < sheet.faceCount(); ++f) {
        if (sheet.faces[3 * f] < 15 && sheet.faces[3 * f + 1] < 15 && sheet.faces[3 * f + 2] < 15)
            faces.insert(faces.end(), &sheet.faces[3 * f], &sheet.faces[3 * f] + 3);
    }
    mesh.faces = faces.data();
    mesh.faceCount = faces.size() / 3;
    std::vector<uint8_t> bytes;
    char reason[128];

    ASSERT_TRUE(encodeMesh(MeshFormat::stl, mesh, bytes, reason, sizeof reason));
    EXPECT_EQ(bytes.size(), 84 + 50 * mesh.faceCount);
    EXPECT_NE(memcmp(bytes.data(), "solid", 5), 0);
    EXPECT_EQ(word(bytes, 80), mesh.faceCount);
    float normal[3];
    memcpy(normal, &bytes[84], sizeof normal);  // the host is little-endian here
    EXPECT_EQ(normal[2], 1.0f);

    ASSERT_TRUE(encodeMesh(MeshFormat::glb, mesh, bytes, reason, sizeof reason));
    EXPECT_EQ(word(bytes, 0), 0x46546C67u);
    EXPECT_EQ(word(bytes, 8), bytes.size());
    const uint32_t json = word(bytes, 12);
    EXPECT_EQ(json % 4, 0u);
    const uint32_t binary = word(bytes, 20 + json);
    EXPECT_EQ(binary, 15u * (12 + 12 + 4) + 12u * mesh.faceCount);
    EXPECT_EQ(28 + json + binary, bytes.size());
    const std::string text(bytes.begin() + 20, bytes.begin() + 20 + json);
    EXPECT_NE(text.find("\"min\":[0,0,0],\"max\":[1,1,0]"), std::string::npos) << text;

    ASSERT_TRUE(encodeMesh(MeshFormat::ply, mesh, bytes, reason, sizeof reason));
    const std::string ply(bytes.begin(), bytes.end());
    const size_t body = ply.find("end_header\n") + 11;
    EXPECT_EQ(bytes.size() - body, 15 * 27 + 13 * mesh.faceCount);

    // OBJ's numbers read back as the very floats; colours to the byte.
    ASSERT_TRUE(encodeMesh(MeshFormat::obj, mesh, bytes, reason, sizeof reason));
    const std::string obj(bytes.begin(), bytes.end());
    size_t at = obj.find("\nv ");
    for (size_t i = 0; i < 15; ++i, at = obj.find("\nv ", at + 1)) {
        ASSERT_NE(at, std::string::npos);
        char* end = const_cast<char*>(obj.c_str()) + at + 3;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(strtof(end, &end), static_cast<float>(sheet.vertices[3 * i + k]));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(lrint(strtof(end, &end) * 255), sheet.colours[3 * i + k]);
    }
    EXPECT_NE(obj.find("\nf 1//1 2//2 6//6\n"), std::string::npos);
}

}  // namespace
