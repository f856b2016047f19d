/*
 * Runs a module function under a setjmp point and turns the host's error call into a false return.
 * mexErrMsgIdAndTxt fills the two text buffers, then jumps to the point errorJump names; the texts
 * stay readable until the next error or hostResetSession.
 */
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "recording_host.h"

namespace {

// Points into the stack frame of the innermost running callWithErrorJump, and is null when none
// runs.
jmp_buf* errorJump = nullptr;
char errorIdentifier[64];
char errorMessage[256];
int lockCount = 0;
// The functions given to mexAtExit.  The host keeps one a module; the
// stand-in cannot tell the modules apart, so it keeps each function once.
constexpr int kMostAtExit = 16;
void (*atExit[kMostAtExit])(void) = {};
int atExitCount = 0;

// Kept free of C++ objects: the error call jumps straight back into it.
bool callWithErrorJump(MexFunction fn, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    jmp_buf here;
    // Saved so that calls can nest: an error in an inner call ends that call alone, and the outer
    // one has its jump point back.
    jmp_buf* outer = errorJump;
    errorJump = &here;
    if (setjmp(here) != 0) {
        errorJump = outer;
        return false;
    }
    fn(nlhs, plhs, nrhs, prhs);
    errorJump = outer;
    return true;
}

}  // namespace

extern "C" {

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    // An identifier over 63 characters is cut to fit, with its terminator.
    snprintf(errorIdentifier, sizeof errorIdentifier, "%s", identifier);
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(errorMessage, sizeof errorMessage, format, arguments);
    va_end(arguments);
    if (errorJump == nullptr) {
        fprintf(stderr, "host error outside a gateway call: %s\n", errorIdentifier);
        abort();
    }
    longjmp(*errorJump, 1);
}

void mexLock(void) { ++lockCount; }

int mexAtExit(void (*function)(void)) {
    for (int k = 0; k < atExitCount; ++k) {
        if (atExit[k] == function) return 0;
    }
    // A function already held returns 0 even when the table is full; a seventeenth distinct one
    // gets 1.
    if (atExitCount == kMostAtExit) return 1;
    atExit[atExitCount++] = function;
    return 0;
}

int hostRunAtExit(void) {
    const int ran = atExitCount;
    for (int k = 0; k < ran; ++k) atExit[k]();
    atExitCount = 0;
    return ran;
}

bool hostCallGateway(MexFunction fn, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    return callWithErrorJump(fn, nlhs, plhs, nrhs, prhs);
}

const char* hostErrorIdentifier(void) { return errorIdentifier; }
const char* hostErrorMessage(void) { return errorMessage; }
int hostLockCount(void) { return lockCount; }
void hostResetSession(void) {
    errorIdentifier[0] = '\0';
    errorMessage[0] = '\0';
}

}
