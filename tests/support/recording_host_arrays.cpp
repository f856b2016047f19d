#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "recording_host.h"

struct mxArray_tag {
    int classId;
    int dimensionCount;
    int dimensions[8];
    bool complex;
    bool sparse;
    void* real;  // exactly elements * element size bytes (at least 1 byte)
    void* imaginary;
};

namespace {

constexpr int kMaxArrays = 256;
constexpr int kMaxCreations = 16;

mxArray* arrays[kMaxArrays];
int arrayCount = 0;
char creations[kMaxCreations][96];
int creationCount = 0;
int failCountdown = 0;

// A host out of memory ends the call with its error; it never returns.
void failIfPicked() {
    if (failCountdown > 0 && --failCountdown == 0) {
        mexErrMsgIdAndTxt("Host:outOfMemory", "Out of memory (injected).");
    }
}

size_t elementSize(int classId) {
    switch (classId) {
        case kHostDouble: case kHostInt64: case kHostUint64: return 8;
        case kHostSingle: case kHostInt32: case kHostUint32: return 4;
        case kHostInt16: case kHostUint16: case kHostChar: return 2;
        case kHostCell: case kHostStruct: return sizeof(void*);
        default: return 1;
    }
}

size_t elementCount(const mxArray* a) {
    size_t n = 1;
    for (int i = 0; i < a->dimensionCount; ++i) n *= static_cast<size_t>(a->dimensions[i]);
    return n;
}

mxArray* newArray(int classId, int dimensionCount, const int* dimensions, bool complex) {
    if (arrayCount == kMaxArrays || dimensionCount > 8) abort();
    mxArray* a = static_cast<mxArray*>(calloc(1, sizeof(mxArray)));
    a->classId = classId;
    a->dimensionCount = dimensionCount;
    for (int i = 0; i < dimensionCount; ++i) a->dimensions[i] = dimensions[i];
    a->complex = complex;
    const size_t bytes = elementCount(a) * elementSize(classId);
    // calloc(0) may give null; a real host hands out a valid pointer even
    // for an empty array, and the guard is the byte count, not the pointer.
    a->real = calloc(bytes ? bytes : 1, 1);
    a->imaginary = complex ? calloc(bytes ? bytes : 1, 1) : nullptr;
    arrays[arrayCount++] = a;
    return a;
}

void recordCreation(const char* text) {
    if (creationCount < kMaxCreations) {
        snprintf(creations[creationCount], sizeof creations[0], "%s", text);
    }
    ++creationCount;
}

void storeValue(mxArray* a, size_t index, double v) {
    switch (a->classId) {
        case kHostDouble: static_cast<double*>(a->real)[index] = v; break;
        case kHostSingle: static_cast<float*>(a->real)[index] = static_cast<float>(v); break;
        case kHostChar: case kHostInt16: case kHostUint16:
            static_cast<uint16_t*>(a->real)[index] = static_cast<uint16_t>(static_cast<int>(v));
            break;
        case kHostInt32: case kHostUint32:
            static_cast<uint32_t*>(a->real)[index] = static_cast<uint32_t>(static_cast<int64_t>(v));
            break;
        case kHostInt64: case kHostUint64:
            static_cast<int64_t*>(a->real)[index] = static_cast<int64_t>(v);
            break;
        case kHostCell: case kHostStruct: break;  // elements stay null
        default: static_cast<uint8_t*>(a->real)[index] = static_cast<uint8_t>(static_cast<int>(v));
    }
}

}  // namespace

extern "C" {

mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexity) {
    failIfPicked();
    char text[96];
    snprintf(text, sizeof text, "mxCreateDoubleMatrix_700 %d %d %d", rows, columns, complexity);
    recordCreation(text);
    const int dimensions[2] = {rows, columns};
    return newArray(kHostDouble, 2, dimensions, complexity != 0);
}

mxArray* mxCreateNumericArray_700(int dimensionCount, const int* dimensions, int classId,
                                  int complexity) {
    failIfPicked();
    char text[96];
    int used = snprintf(text, sizeof text, "mxCreateNumericArray_700 %d", dimensionCount);
    for (int i = 0; i < dimensionCount && used < 80; ++i) {
        used += snprintf(text + used, sizeof text - used, " %d", dimensions[i]);
    }
    snprintf(text + used, sizeof text - used, " %d %d", classId, complexity);
    recordCreation(text);
    return newArray(classId, dimensionCount, dimensions, complexity != 0);
}

double* mxGetPr(const mxArray* array) { return static_cast<double*>(array->real); }
bool mxIsDouble(const mxArray* array) { return array->classId == kHostDouble; }
bool mxIsComplex(const mxArray* array) { return array->complex; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }
size_t mxGetNumberOfElements(const mxArray* array) { return elementCount(array); }

mxArray* hostMakeArray(int classId, int rows, int columns, bool complex, bool sparse,
                       const double* values, int valueCount) {
    const int dimensions[2] = {rows, columns};
    mxArray* a = newArray(classId, 2, dimensions, complex);
    a->sparse = sparse;
    const size_t n = elementCount(a);
    for (int i = 0; i < valueCount && static_cast<size_t>(i) < n; ++i) storeValue(a, i, values[i]);
    return a;
}

int hostArraysCreatedByModule(void) { return creationCount; }
const char* hostCreationCall(int index) {
    return index >= 0 && index < creationCount && index < kMaxCreations ? creations[index] : "";
}
int hostDimensionCount(const mxArray* array) { return array->dimensionCount; }
int hostDimension(const mxArray* array, int index) { return array->dimensions[index]; }
int hostClassId(const mxArray* array) { return array->classId; }

void hostFailCreation(int occurrence) { failCountdown = occurrence; }

void hostResetArrays(void) {
    for (int i = 0; i < arrayCount; ++i) {
        free(arrays[i]->real);
        free(arrays[i]->imaginary);
        free(arrays[i]);
    }
    arrayCount = 0;
    creationCount = 0;
    failCountdown = 0;
}

}
