/*
 * The extension-module host's interface, as the gateway sees it.
 *
 * Two hosts load the module and each brings its own way in:
 *  - GNU Octave (KORVANEL_HOST_OCTAVE): its own mex.h.  Octave has no "_700"
 *    entry points (the 32-bit-dimension forms), so they are thin inline
 *    adapters onto Octave's own calls here.
 *  - MATLAB's ABI (everything else: the Windows DLLs libmx.dll and libmex.dll,
 *    and the recording stand-ins the tests link): declared below from what the
 *    gateway relies on; cdecl, dimensions as signed 32-bit integers.
 */
#ifndef KORVANEL_PLATFORM_MEX_API_H
#define KORVANEL_PLATFORM_MEX_API_H

#include <stddef.h>
#include <stdint.h>

/* Values the gateway passes to the array creators. */
#define KORVANEL_MX_REAL 0         /* complexity flag: real */
#define KORVANEL_MX_DOUBLE_CLASS 6 /* class code of double arrays */
#define KORVANEL_MX_UINT8_CLASS 9  /* class code of uint8 arrays */

#ifdef KORVANEL_HOST_OCTAVE

#include <mex.h>

/* Creates a real rows x columns double array, zero-filled.  Octave raises its
 * own error (and does not return) when memory runs out. */
static inline mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexity) {
    return mxCreateDoubleMatrix(rows, columns, complexity ? mxCOMPLEX : mxREAL);
}

/* Creates a zero-filled numeric array of up to 8 dimensions. */
static inline mxArray* mxCreateNumericArray_700(int dimensionCount, const int* dimensions,
                                                int classId, int complexity) {
    mwSize sizes[8];
    for (int i = 0; i < dimensionCount && i < 8; ++i) sizes[i] = dimensions[i];
    return mxCreateNumericArray(dimensionCount < 8 ? dimensionCount : 8, sizes,
                                static_cast<mxClassID>(classId), complexity ? mxCOMPLEX : mxREAL);
}

#define KORVANEL_MEX_EXPORT __attribute__((visibility("default")))

#else /* MATLAB's ABI */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray; /* opaque: only the host knows its inside */

#if defined(_WIN32) && defined(KORVANEL_BUILDING_HOST)
#define KORVANEL_HOST_API __declspec(dllexport)
#elif defined(_WIN32)
#define KORVANEL_HOST_API __declspec(dllimport)
#else
#define KORVANEL_HOST_API
#endif

#ifdef _WIN32
#define KORVANEL_MEX_EXPORT __declspec(dllexport)
#else
#define KORVANEL_MEX_EXPORT __attribute__((visibility("default")))
#endif

/* libmex: raises an error in the caller with an identifier and a printf-style
 * message.  Never returns: the host unwinds the call. */
KORVANEL_HOST_API void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);

/* libmex: pins the module until the host exits; each call locks once more. */
KORVANEL_HOST_API void mexLock(void);

/* libmex: has the host call `function` before it unloads the module (clear,
 * or the host's own exit), outside the system's loader lock; a later call
 * replaces the function.  0 on success. */
KORVANEL_HOST_API int mexAtExit(void (*function)(void));

/* libmx: a new real or complex rows x columns double array, zero-filled,
 * owned by the host.  On failure the host ends the call itself. */
KORVANEL_HOST_API mxArray* mxCreateDoubleMatrix_700(int rows, int columns, int complexity);

/* libmx: a new zero-filled numeric array of the given class and dimensions. */
KORVANEL_HOST_API mxArray* mxCreateNumericArray_700(int dimensionCount, const int* dimensions,
                                                    int classId, int complexity);

/* libmx: the array's real data as doubles, in column-major order; borrowed. */
KORVANEL_HOST_API double* mxGetPr(const mxArray* array);

/* libmx: the array's real data, of whatever class; borrowed. */
KORVANEL_HOST_API void* mxGetData(const mxArray* array);

/* libmx: queries used to check an input before reading it. */
KORVANEL_HOST_API bool mxIsDouble(const mxArray* array);
KORVANEL_HOST_API bool mxIsComplex(const mxArray* array);
KORVANEL_HOST_API bool mxIsSparse(const mxArray* array);
KORVANEL_HOST_API bool mxIsUint8(const mxArray* array);
KORVANEL_HOST_API size_t mxGetNumberOfElements(const mxArray* array);

/* The module's entry point, which the host calls for each call of the function. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif /* host */

#endif
