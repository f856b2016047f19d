// korvanel_file_core, called by the helpers' file writer (korvanel_write_ply,
// korvanel_record's JSON files) with checked arguments:
//   korvanel_file_core(path, bytes)
// path the file's name as UTF-8 bytes held in doubles (the host's text calls
// are not among those the modules use), bytes the whole content as uint8.
// Writes the file whole or not at all (see whole_file.h) or raises
// Korvanel:file saying why; the caller names its own identifier.

#include <stdint.h>

#include "io/file_calls.h"
#include "gateway_inputs.h"
#include "io/whole_file.h"

namespace {

constexpr size_t kLongestPath = 4096;
const char* const kUsage =
    "korvanel_file_core(path, bytes) is called by the helpers' file writer; use korvanel_write_ply instead";

char path[kLongestPath + 1];  // plain buffers: nothing to destroy when the host unwinds
char reason[512];

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)plhs;
    if (nlhs != 0 || nrhs != 2 || !utf8NameInput(prhs[0], path, kLongestPath) || !mxIsUint8(prhs[1]) ||
        mxIsComplex(prhs[1]) || mxIsSparse(prhs[1])) {
        raiseHelperError("Korvanel:file", kUsage);
    }
    const size_t size = mxGetNumberOfElements(prhs[1]);
    const uint8_t* bytes = size > 0 ? static_cast<const uint8_t*>(mxGetData(prhs[1])) : nullptr;
    if (!writeWholeFile(path, bytes, size, systemFileCalls(), reason, sizeof reason)) {
        raiseHelperError("Korvanel:file", reason);
    }
}
