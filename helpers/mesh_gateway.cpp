// korvanel_mesh_core, called by korvanel_write_mesh with checked arguments,
// in three forms:
//   normals = korvanel_mesh_core(vertices, faces)
//       each vertex's unit normal (N x 3), area-weighted from its faces
//       (mesh_normals.h);
//   [vertices, faces, colours] = korvanel_mesh_core(vertices, faces, colours, target)
//       the mesh decimated to about `target` faces (mesh_decimation.h),
//       colours [] for none;
//   bytes = korvanel_mesh_core(format, vertices, faces, colours, normals)
//       the whole file (1 x bytes uint8) in format 1 ply, 2 obj, 3 stl,
//       4 glb (mesh_files.h), colours [] for none.
// vertices are N x 3 metres, faces M x 3 1-based rows of vertices (whole
// numbers in range: checked by the caller), colours N x 3 uint8, normals
// N x 3 unit rows.  Errors are Korvanel:mesh.

#include <stdint.h>
#include <string.h>

#include <vector>

#include "gateway_inputs.h"
#include "geometry/mesh_decimation.h"
#include "geometry/mesh_normals.h"
#include "io/mesh_files.h"

namespace {

const char* const kUsage = "korvanel_mesh_core is called by korvanel_write_mesh; use that instead";
constexpr int kFormats = 4;
constexpr size_t kMostArrayBytes = INT32_MAX;  // the host's arrays are sized in 32 bits here

// The mesh in the library's layout (a vertex's or face's values together),
// at module level: the host may unwind a call without destructors, so
// each is emptied before an error is raised and once the outputs are made.
std::vector<double> vertices, smallerVertices;
std::vector<uint32_t> faces, smallerFaces;
std::vector<uint8_t> colours, smallerColours, bytes;
std::vector<float> normals;
char reason[256];

void release() {
    for (std::vector<double>* v : {&vertices, &smallerVertices}) std::vector<double>().swap(*v);
    for (std::vector<uint32_t>* v : {&faces, &smallerFaces}) std::vector<uint32_t>().swap(*v);
    for (std::vector<uint8_t>* v : {&colours, &smallerColours, &bytes}) std::vector<uint8_t>().swap(*v);
    std::vector<float>().swap(normals);
}

[[noreturn]] void fail(const char* message) {
    release();
    raiseHelperError("Korvanel:mesh", message);
}

// An N x 3 (or, with `mayBeEmpty`, empty) input into rows of three, in
// `out`; false for anything else.  `rows` 0 takes the count from it.
template <typename T>
bool rowsInput(const mxArray* a, bool isUint8, size_t& rows, bool mayBeEmpty, std::vector<T>& out) {
    const size_t n = mxGetNumberOfElements(a);
    if (n == 0 && mayBeEmpty) {
        out.clear();
        return true;
    }
    const bool classOk = isUint8 ? mxIsUint8(a) && !mxIsComplex(a) && !mxIsSparse(a) : isRealDouble(a);
    if (!classOk || n == 0 || n % 3 != 0 || (rows != 0 && n != 3 * rows)) return false;
    if (rows == 0) rows = n / 3;
    out.resize(n);
    const size_t count = n / 3;
    for (size_t i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            out[3 * i + k] = isUint8 ? static_cast<T>(static_cast<const uint8_t*>(mxGetData(a))[k * count + i])
                                     : static_cast<T>(mxGetPr(a)[k * count + i]);
        }
    }
    return true;
}

// Faces from 1-based doubles to 0-based numbers, each below `vertexCount`;
// false for anything else.
bool facesInput(const mxArray* a, size_t vertexCount, size_t& faceCount) {
    const size_t n = mxGetNumberOfElements(a);
    if (!isRealDouble(a) || n % 3 != 0) return false;
    faceCount = n / 3;
    faces.resize(n);
    const double* corners = n > 0 ? mxGetPr(a) : nullptr;
    for (size_t i = 0; i < faceCount; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double corner = corners[k * faceCount + i];
            if (!(corner >= 1 && corner <= static_cast<double>(vertexCount) && corner == static_cast<uint32_t>(corner))) {
                return false;
            }
            faces[3 * i + k] = static_cast<uint32_t>(corner) - 1;
        }
    }
    return true;
}

mxArray* doubleRows(const double* values, size_t rows) {
    mxArray* a = mxCreateDoubleMatrix_700(static_cast<int>(rows), 3, KORVANEL_MX_REAL);
    double* out = mxGetPr(a);
    for (size_t i = 0; i < rows; ++i) {
        for (int k = 0; k < 3; ++k) out[k * rows + i] = values[3 * i + k];
    }
    return a;
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const bool normalsForm = nrhs == 2 && nlhs <= 1;
    const bool smallerForm = nrhs == 4 && nlhs <= 3;
    const bool fileForm = nrhs == 5 && nlhs <= 1;
    if (!normalsForm && !smallerForm && !fileForm) raiseHelperError("Korvanel:mesh", kUsage);
    const int first = fileForm ? 1 : 0;
    double format = 0, target = 0;
    if (fileForm && (!isRealDouble(prhs[0]) || mxGetNumberOfElements(prhs[0]) != 1 ||
                     !((format = *mxGetPr(prhs[0])) >= 1 && format <= kFormats && format == static_cast<int>(format)))) {
        raiseHelperError("Korvanel:mesh", kUsage);
    }
    if (smallerForm && (!isRealDouble(prhs[3]) || mxGetNumberOfElements(prhs[3]) != 1 ||
                        !((target = *mxGetPr(prhs[3])) >= 0 && target <= UINT32_MAX))) {
        raiseHelperError("Korvanel:mesh", kUsage);
    }
    size_t vertexCount = 0, faceCount = 0, colourRows = 0;
    if (mxGetNumberOfElements(prhs[first]) > 3ull * INT32_MAX ||
        !rowsInput(prhs[first], false, vertexCount, false, vertices) ||
        !facesInput(prhs[first + 1], vertexCount, faceCount)) {
        fail(kUsage);
    }
    if (nrhs > 2) {
        colourRows = vertexCount;
        if (!rowsInput(prhs[first + 2], true, colourRows, true, colours)) fail(kUsage);
    }
    const uint8_t* colourData = colours.empty() ? nullptr : colours.data();

    if (normalsForm) {
        normals.resize(3 * vertexCount);
        vertexNormals(vertices.data(), vertexCount, faces.data(), faceCount, normals.data());
        std::vector<double>().swap(vertices);
        vertices.assign(normals.begin(), normals.end());
        plhs[0] = doubleRows(vertices.data(), vertexCount);
    } else if (smallerForm) {
        if (!decimateMesh(vertices.data(), colourData, vertexCount, faces.data(), faceCount,
                          static_cast<size_t>(target), smallerVertices, smallerColours, smallerFaces)) {
            fail("out of memory while the mesh was made smaller");
        }
        const size_t kept = smallerVertices.size() / 3, left = smallerFaces.size() / 3;
        plhs[0] = doubleRows(smallerVertices.data(), kept);
        if (nlhs > 1) {
            smallerVertices.assign(smallerFaces.begin(), smallerFaces.end());
            for (double& corner : smallerVertices) corner += 1;
            plhs[1] = doubleRows(smallerVertices.data(), left);
        }
        if (nlhs > 2) {
            const int dims[2] = {static_cast<int>(colourData ? kept : 0), colourData ? 3 : 0};
            plhs[2] = mxCreateNumericArray_700(2, dims, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
            uint8_t* out = static_cast<uint8_t*>(mxGetData(plhs[2]));
            for (size_t i = 0; colourData && i < kept; ++i) {
                for (int k = 0; k < 3; ++k) out[k * kept + i] = smallerColours[3 * i + k];
            }
        }
    } else {
        size_t normalRows = vertexCount;
        if (!rowsInput(prhs[4], false, normalRows, false, normals)) fail(kUsage);
        const MeshArrays mesh = {vertexCount, vertices.data(), normals.data(), colourData, faceCount, faces.data()};
        if (!encodeMesh(static_cast<MeshFormat>(static_cast<int>(format) - 1), mesh, bytes, reason, sizeof reason)) {
            fail(reason);
        }
        if (bytes.size() > kMostArrayBytes) fail("the file would be larger than 2 GB, more than this host's arrays hold");
        const int dims[2] = {1, static_cast<int>(bytes.size())};
        plhs[0] = mxCreateNumericArray_700(2, dims, KORVANEL_MX_UINT8_CLASS, KORVANEL_MX_REAL);
        if (!bytes.empty()) memcpy(mxGetData(plhs[0]), bytes.data(), bytes.size());
    }
    release();
}
