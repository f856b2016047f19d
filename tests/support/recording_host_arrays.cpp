/*
 * Keeps the host's arrays on the C heap and records the ones the module creates. The module's two
 * creation functions first give an injected fault its chance, then record the call as text and
 * make the array; hostMakeArray goes straight to newArray, so inputs are neither counted nor
 * failed. Every array is entered in one table and lives until hostResetArrays, which makes all
 * earlier pointers invalid.
 */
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
// Creations past this limit are still counted, but their text is not kept.
constexpr int kMaxCreations = 16;

mxArray* arrays[kMaxArrays];
int arrayCount = 0;
char creations[kMaxCreations][96];
int creationCount = 0;
// Creations left until the injected failure; 0 means none is pending.
int failCountdown = 0;

// A host out of memory ends the call with its error; it never returns.
void failIfPicked() {
    // With a countdown of 2, the first creation lowers it to 1 and the second reaches 0 and raises
    // the error. It then stays at 0, so later creations succeed.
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
        // Logical, int8 and uint8 elements take one byte.
        default: return 1;
    }
}

// A zero in any dimension makes the count 0; 480 x 640 x 3 gives 921600.
size_t elementCount(const mxArray* a) {
    size_t n = 1;
    for (int i = 0; i < a->dimensionCount; ++i) n *= static_cast<size_t>(a->dimensions[i]);
    return n;
}

mxArray* newArray(int classId, int dimensionCount, const int* dimensions, bool complex) {
    // Running out of table space or dimensions is a fault of the test, so the program stops
    // instead of raising a host error.
    if (arrayCount == kMaxArrays || dimensionCount > 8) abort();
    mxArray* a = static_cast<mxArray*>(calloc(1, sizeof(mxArray)));
    a->classId = classId;
    a->dimensionCount = dimensionCount;
    for (int i = 0; i < dimensionCount; ++i) a->dimensions[i] = dimensions[i];
    a->complex = complex;
    // Needs the dimensions copied above. A 480 x 640 x 3 double array comes to 921600 * 8 =
    // 7372800 bytes, zeroed by calloc.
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

// As the host converts a double to an integer class: rounded, saturated at
// the class's bounds, NaN to 0.
int64_t saturate(double v, double lowest, double highest) {
    // True only for NaN. It has to come first, because NaN fails both bound checks below and
    // converting it to an integer is undefined.
    if (v != v) return 0;
    if (v <= lowest) return static_cast<int64_t>(lowest);
    if (v >= highest) return static_cast<int64_t>(highest);
    // The cast drops the fraction, so adding half away from zero first rounds 2.5 to 3 and -2.5 to
    // -3.
    return static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5);
}

// The index must be below the element count; hostMakeArray's loop sees to that.
void storeValue(mxArray* a, size_t index, double v) {
    void* d = a->real;
    switch (a->classId) {
        case kHostDouble: static_cast<double*>(d)[index] = v; break;
        case kHostSingle: static_cast<float*>(d)[index] = v != v ? 0.0f : static_cast<float>(v > 3e38 ? 3e38 : v < -3e38 ? -3e38 : v); break;
        case kHostInt8: static_cast<int8_t*>(d)[index] = static_cast<int8_t>(saturate(v, -128, 127)); break;
        case kHostUint8: case kHostLogical:
            static_cast<uint8_t*>(d)[index] = static_cast<uint8_t>(saturate(v, 0, 255));
            break;
        case kHostInt16: static_cast<int16_t*>(d)[index] = static_cast<int16_t>(saturate(v, -32768, 32767)); break;
        case kHostUint16: case kHostChar:
            static_cast<uint16_t*>(d)[index] = static_cast<uint16_t>(saturate(v, 0, 65535));
            break;
        case kHostInt32:
            static_cast<int32_t*>(d)[index] = static_cast<int32_t>(saturate(v, -2147483648.0, 2147483647.0));
            break;
        case kHostUint32: static_cast<uint32_t*>(d)[index] = static_cast<uint32_t>(saturate(v, 0, 4294967295.0)); break;
        case kHostInt64: case kHostUint64:
            // Within 2^62 either way: every such double converts exactly.
            static_cast<int64_t*>(d)[index] = saturate(v, -4.6e18, 4.6e18);
            break;
        default: break;  // cell and struct elements stay null
    }
}

}  // namespace

extern "C" {

mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexity) {
    // Runs before anything is recorded or allocated, so a failed creation leaves neither a record
    // nor an array.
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
    // Builds the dimension count, the dimensions, the class and the complexity in that order, as
    // in "mxCreateNumericArray_700 3 480 640 3 6 0". Tests compare this text literally, so its
    // format must not change.
    int used = snprintf(text, sizeof text, "mxCreateNumericArray_700 %d", dimensionCount);
    for (int i = 0; i < dimensionCount && used < 80; ++i) {
        used += snprintf(text + used, sizeof text - used, " %d", dimensions[i]);
    }
    snprintf(text + used, sizeof text - used, " %d %d", classId, complexity);
    recordCreation(text);
    return newArray(classId, dimensionCount, dimensions, complexity != 0);
}

// Returns the data as doubles whatever the class is, so the values make sense only for a double
// array.
double* mxGetPr(const mxArray* array) { return static_cast<double*>(array->real); }
void* mxGetData(const mxArray* array) { return array->real; }
bool mxIsDouble(const mxArray* array) { return array->classId == kHostDouble; }
bool mxIsComplex(const mxArray* array) { return array->complex; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }
bool mxIsUint8(const mxArray* array) { return array->classId == kHostUint8; }
size_t mxGetNumberOfElements(const mxArray* array) { return elementCount(array); }

mxArray* hostMakeArray(int classId, int rows, int columns, bool complex, bool sparse,
                       const double* values, int valueCount) {
    const int dimensions[2] = {rows, columns};
    mxArray* a = newArray(classId, 2, dimensions, complex);
    // Sparse is only a mark for mxIsSparse; the data is still stored in full.
    a->sparse = sparse;
    const size_t n = elementCount(a);
    // Surplus values are ignored and missing ones leave zeros: three values for a 2 x 2 array fill
    // the first three elements in column order.
    for (int i = 0; i < valueCount && static_cast<size_t>(i) < n; ++i) storeValue(a, i, values[i]);
    return a;
}

int hostArraysCreatedByModule(void) { return creationCount; }
const char* hostCreationCall(int index) {
    // Gives an empty string for an index that was never reached or whose text was not kept, so
    // callers can compare without checking the count first.
    return index >= 0 && index < creationCount && index < kMaxCreations ? creations[index] : "";
}
int hostDimensionCount(const mxArray* array) { return array->dimensionCount; }
int hostDimension(const mxArray* array, int index) { return array->dimensions[index]; }
int hostClassId(const mxArray* array) { return array->classId; }

// Replaces any countdown still running.
void hostFailCreation(int occurrence) { failCountdown = occurrence; }

void hostResetArrays(void) {
    for (int i = 0; i < arrayCount; ++i) {
        free(arrays[i]->real);
        // Null for a real array, which free accepts.
        free(arrays[i]->imaginary);
        free(arrays[i]);
    }
    arrayCount = 0;
    // The old texts stay in place, but with a count of 0 hostCreationCall no longer returns them.
    creationCount = 0;
    failCountdown = 0;
}

}
