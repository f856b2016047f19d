/* What the helpers' gateways share: the checks of their mxArray inputs and
 * the one way they raise an error.  Each gateway checks, creates its
 * outputs, calls one function of the frames library and returns. */
#ifndef KORVANEL_HELPERS_GATEWAY_INPUTS_H
#define KORVANEL_HELPERS_GATEWAY_INPUTS_H

#include <stddef.h>
#include <stdlib.h>

#include "mex_api.h"
#include "geometry/point_cloud.h"

/* Raises the helper's error in the caller.  The host unwinds the call
 * without running destructors (it may longjmp), so a gateway calls this
 * only while nothing that needs one is alive, with a message already made.
 * Never returns. */
[[noreturn]] inline void raiseHelperError(const char* identifier, const char* message) {
    mexErrMsgIdAndTxt(identifier, "%s", message);
    abort(); /* not reached: the host's error call does not return */
}

inline bool isRealDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }

/* A frame input's data in `data`: its samples when it holds `samples`
 * doubles, null when it is empty and `mayBeEmpty`; false for anything else. */
inline bool frameInput(const mxArray* a, size_t samples, bool mayBeEmpty, const double*& data) {
    if (!isRealDouble(a)) return false;
    const size_t n = mxGetNumberOfElements(a);
    data = n != 0 ? mxGetPr(a) : nullptr;
    return n == samples || (n == 0 && mayBeEmpty);
}

/* A file or folder name given as its UTF-8 bytes held in doubles (the
 * host's text calls are not among those the modules use) into `name`, NUL
 * ended: false unless there are 1..longest bytes, each a whole 1..255 (no
 * NUL inside a name).  `name` holds longest + 1 bytes. */
inline bool utf8NameInput(const mxArray* a, char* name, size_t longest) {
    const size_t n = mxGetNumberOfElements(a);
    if (!isRealDouble(a) || n == 0 || n > longest) return false;
    const double* bytes = mxGetPr(a);
    for (size_t i = 0; i < n; ++i) {
        if (!(bytes[i] >= 1 && bytes[i] <= 255 && bytes[i] == static_cast<int>(bytes[i]))) return false;
        name[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]));
    }
    name[n] = '\0';
    return true;
}

/* The camera model from its kCameraModelValues flat doubles; false for
 * anything else. */
inline bool cameraModelInput(const mxArray* a, CameraModel& model) {
    if (!isRealDouble(a) || mxGetNumberOfElements(a) != static_cast<size_t>(kCameraModelValues)) return false;
    model = cameraModelFromValues(mxGetPr(a));
    return true;
}

#endif
