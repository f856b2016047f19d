// A recording stand-in for the extension-module host (libmx + libmex).
// Arrays live on the C heap with exactly their data size, so a sanitizer sees
// any read past an input's end.  The error call records its identifier and
// jumps back to hostCallGateway, never returning to the module, as a real
// host unwinds the call.
#ifndef KORVANEL_TESTS_RECORDING_HOST_H
#define KORVANEL_TESTS_RECORDING_HOST_H

#include <stddef.h>

#include "mex_api.h"
#include "standin_api.h"

extern "C" {

// Class codes of the host's array classes.
enum HostClass {
    kHostCell = 1, kHostStruct = 2, kHostLogical = 3, kHostChar = 4, kHostDouble = 6,
    kHostSingle = 7, kHostInt8 = 8, kHostUint8 = 9, kHostInt16 = 10, kHostUint16 = 11,
    kHostInt32 = 12, kHostUint32 = 13, kHostInt64 = 14, kHostUint64 = 15
};

typedef void (*MexFunction)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// libmx side: arrays and the record of array-creating calls.
// An input array of a class, shape and complexity; values fill the real part
// (converted to the class), the rest is zero.  Owned by the stand-in until
// hostReset.
STANDIN_API mxArray* hostMakeArray(int classId, int rows, int columns, bool complex, bool sparse,
                                   const double* values, int valueCount);
STANDIN_API int hostArraysCreatedByModule(void);            // creations since reset
STANDIN_API const char* hostCreationCall(int index);        // e.g. "mxCreateDoubleMatrix_700 480 640 0"
STANDIN_API int hostDimensionCount(const mxArray* array);
STANDIN_API int hostDimension(const mxArray* array, int index);
STANDIN_API int hostClassId(const mxArray* array);
STANDIN_API void hostResetArrays(void);                     // frees every array
// Makes the occurrence-th array creation from now (1-based) raise the host
// error "Host:outOfMemory" instead; 0 clears it.
STANDIN_API void hostFailCreation(int occurrence);

// libmex side: the error call, the lock count and the call harness.
// Calls fn as the host does; false when the call ended in the host error.
STANDIN_API bool hostCallGateway(MexFunction fn, int nlhs, mxArray* plhs[], int nrhs,
                                 const mxArray* prhs[]);
STANDIN_API const char* hostErrorIdentifier(void);  // "" when no error since reset
STANDIN_API const char* hostErrorMessage(void);
STANDIN_API int hostLockCount(void);                // never reset: a lock lasts
STANDIN_API void hostResetSession(void);             // forgets the last error
// Calls each function the modules gave mexAtExit (the last each gave), as
// the host does before it unloads them, and forgets them: how many ran.
STANDIN_API int hostRunAtExit(void);

}

#endif
