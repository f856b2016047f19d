/*
 * Runs single rows of the case tables against a module's gateway function and returns what went
 * wrong as a list of texts, empty when the row passed. Each run goes through callModule, which
 * clears the host's and the runtime's records, lets the case script faults or frames, and makes
 * the call; the checks then compare those records and the outputs with the row. The records
 * describe the latest call alone, so they must be read before the next one. Opened streams outlast
 * a call, which is why captures can follow an initialisation made by an earlier case.
 */
#include "case_runner.h"

#include <stdlib.h>
#include <string.h>

#include <math.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>

#include "frame_pattern.h"
#include "recording_sdk.h"

namespace {

constexpr int kRows = NUI_640X480_HEIGHT;
constexpr int kColumns = NUI_640X480_WIDTH;
constexpr int kPixels = kRows * kColumns;
constexpr int kPlanes = 3;
constexpr uint32_t kWaitMs = 66;

// The name is looked up by the call's kind, so the table must keep the order of the kCall
// constants. All six recorded arguments are printed, whatever number the call takes.
std::string describe(const SdkCall& c) {
    static const char* const names[] = {"NuiInitialize", "NuiImageStreamOpen",
                                        "NuiImageStreamGetNextFrame", "NuiImageStreamReleaseFrame"};
    std::ostringstream out;
    out << names[c.kind] << "(";
    for (int i = 0; i < 6; ++i) out << (i ? "," : "") << c.arguments[i];
    out << ")";
    return out.str();
}

// callModule fills this by position, so the order of the fields matters. An output still null
// after the call was not stored by the module.
struct Call {
    int nlhs;
    std::vector<const mxArray*> inputs;
    mxArray* outputs[4] = {nullptr, nullptr, nullptr, nullptr};
    bool returned;
};

// One call of the module on fresh records; `prepare` scripts the stand-ins
// after the reset and before the call.
Call callModule(MexFunction fn, int nlhs, const std::vector<std::string>& inputs,
                const std::function<void()>& prepare = [] {}) {
    // The resets come first because they would wipe what prepare scripts, and also before
    // makeInput, whose arrays live in the host.
    hostResetArrays();
    hostResetSession();
    sdkReset();
    prepare();
    Call call{nlhs, {}, {}, false};
    for (const std::string& e : inputs) {
        // A "-" adds no input at all, so a row with only "-" calls the module with an input count
        // of 0.
        if (e != "-") call.inputs.push_back(makeInput(e));
    }
    call.returned = hostCallGateway(fn, nlhs, call.outputs, static_cast<int>(call.inputs.size()),
                                    call.inputs.empty() ? nullptr : call.inputs.data());
    return call;
}

// Notes a failure and carries on, so one run can report several. The text is built even when the
// check holds, so building it must be harmless in either case.
void expect(std::vector<std::string>& failures, bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
}

// Both outputs as created by the gateway, in the shape and class the design fixes.
void checkOutputShapes(std::vector<std::string>& f, const Call& call) {
    expect(f, hostArraysCreatedByModule() == 2, "expected two arrays created");
    expect(f, std::string(hostCreationCall(0)) == "mxCreateDoubleMatrix_700 480 640 0",
           std::string("first creation: ") + hostCreationCall(0));
    // The recorded arguments are the number of dimensions, the dimensions 480, 640 and 3, the
    // class (6 is double) and 0 for real. Comparing the whole text also fixes the order: depth is
    // created first.
    expect(f, std::string(hostCreationCall(1)) == "mxCreateNumericArray_700 3 480 640 3 6 0",
           std::string("second creation: ") + hostCreationCall(1));
    expect(f, call.outputs[0] != nullptr && call.outputs[1] != nullptr, "outputs not stored");
}

// Which of zeros or the pattern frame an output holds.
std::string contents(const double* data, int count, bool depth, unsigned frameNumber) {
    // Both guesses start true and one differing element rules each out. A NaN equals nothing, so
    // it rules out both and gives "garbled".
    bool zeros = true, pattern = true;
    for (int i = 0; i < count; ++i) {
        zeros = zeros && data[i] == 0.0;
        const double want = depth ? expectedDepth(i, frameNumber) : expectedColour(i, frameNumber);
        pattern = pattern && data[i] == want;
    }
    return pattern ? "filled" : zeros ? "zeros" : "garbled";
}

// The get (and release, unless the frame never came) of one stream, starting
// at call index `at`; returns the index after them.
int checkCapture(std::vector<std::string>& f, int at, void* handle, const std::string& outcome,
                 const char* stream) {
    const std::string s = stream;
    if (at >= sdkCallCount()) {
        f.push_back(s + ": no get call");
        return at;
    }
    const SdkCall get = sdkCall(at++);
    // Before any stream is open the module may still hold handles of an
    // earlier test's streams, which the stand-in no longer knows: any
    // handle it does not know is what a never-initialised module passes.
    const bool rightHandle = handle != nullptr ? get.arguments[0] == reinterpret_cast<intptr_t>(handle)
                                               : !sdkKnowsHandle(reinterpret_cast<void*>(get.arguments[0]));
    expect(f, get.kind == kCallGet && rightHandle && get.arguments[1] == kWaitMs,
           s + ": expected get(handle, 66), got " + describe(get));
    // "untouched" stands for a get that delivered no frame. With any other outcome a frame came,
    // and it must be given back even if its pixels could not be used.
    if (outcome == "untouched") return at;
    if (at >= sdkCallCount()) {
        f.push_back(s + ": frame not given back");
        return at;
    }
    const SdkCall release = sdkCall(at++);
    // The get's fourth argument holds the frame it delivered, so the release has to name both the
    // same stream and that very frame.
    expect(f, release.kind == kCallRelease && release.arguments[0] == get.arguments[0] &&
                  release.arguments[1] == get.arguments[3],
           s + ": expected release(handle, frame), got " + describe(release));
    return at;
}

std::vector<std::string> checkCaptureCall(const Call& call, const std::string& depthOutcome,
                                          const std::string& colourOutcome, int framesLeftHeld = 0) {
    std::vector<std::string> f;
    checkOutputShapes(f, call);
    // Stops here on a bad shape, since the content checks below read through both output pointers
    // for their full size.
    if (!f.empty()) return f;
    void* depth = sdkLastOpened(NUI_IMAGE_TYPE_DEPTH);
    void* colour = sdkLastOpened(NUI_IMAGE_TYPE_COLOUR);
    // The index runs on from the depth capture into the colour one, which fixes their order. If it
    // does not end at the call count, the module made calls nobody expected.
    int at = checkCapture(f, 0, depth, depthOutcome, "depth");
    at = checkCapture(f, at, colour, colourOutcome, "colour");
    expect(f, at == sdkCallCount(), "unexpected SDK calls after the captures");
    expect(f, sdkFramesHeld() == framesLeftHeld, "frames held: " + std::to_string(sdkFramesHeld()));
    const std::string d = contents(mxGetPr(call.outputs[0]), kPixels, true, sdkLastFrameNumber(depth));
    const std::string c =
        contents(mxGetPr(call.outputs[1]), kPixels * kPlanes, false, sdkLastFrameNumber(colour));
    // Any outcome but "filled" must leave the zeros the output was created with, so a half-written
    // or stale frame shows up as "garbled" or "filled".
    expect(f, d == (depthOutcome == "filled" ? "filled" : "zeros"), "depth output is " + d);
    expect(f, c == (colourOutcome == "filled" ? "filled" : "zeros"), "colour output is " + c);
    return f;
}

int answerCode(const std::string& name) {
    static const char* const names[kAnswerCount] = {
        "frame", "timeout", "null-pixels", "zero-height", "zero-width", "zero-bytes",
        "narrow", "short", "wrong-bytes", "null-texture", "null-frame"};
    for (int i = 0; i < kAnswerCount; ++i) {
        if (name == names[i]) return i;
    }
    abort();
}

// The calls of an initialisation: all three, colour opened first, each
// stream's handle stored in a variable of the module's own, and one more lock.
std::vector<std::string> checkInitialisation(int locksBefore) {
    std::vector<std::string> f;
    const uint32_t flags = NUI_INITIALIZE_USES_COLOUR | NUI_INITIALIZE_USES_DEPTH;
    expect(f, sdkCallCount() == 3, "expected three SDK calls, got " + std::to_string(sdkCallCount()));
    // Reads the calls only when there are exactly three, since the checks below index all of them.
    if (sdkCallCount() == 3) {
        const SdkCall init = sdkCall(0), colour = sdkCall(1), depth = sdkCall(2);
        expect(f, init.kind == kCallInitialize && init.arguments[0] == flags,
               "first call " + describe(init));
        // The arguments are the type, resolution, flags 0, frame limit 2, no event, and the
        // address the handle is stored at. Both opens need such an address, and the two must
        // differ, or the depth handle would overwrite the colour one.
        expect(f, colour.kind == kCallOpen && colour.arguments[0] == NUI_IMAGE_TYPE_COLOUR &&
                      colour.arguments[1] == NUI_RESOLUTION_640X480 && colour.arguments[2] == 0 &&
                      colour.arguments[3] == 2 && colour.arguments[4] == 0 && colour.arguments[5] != 0,
               "second call " + describe(colour));
        expect(f, depth.kind == kCallOpen && depth.arguments[0] == NUI_IMAGE_TYPE_DEPTH &&
                      depth.arguments[1] == NUI_RESOLUTION_640X480 && depth.arguments[2] == 0 &&
                      depth.arguments[3] == 2 && depth.arguments[4] == 0 &&
                      depth.arguments[5] != 0 && depth.arguments[5] != colour.arguments[5],
               "third call " + describe(depth));
    }
    // The lock count is compared with the one from before the call, so repeating an initialisation
    // has to add a lock each time.
    expect(f, hostLockCount() == locksBefore + 1, "module not locked exactly once more");
    return f;
}

}  // namespace

// Output element k is pixel k in the order the runtime delivers them, with no transposing, and
// keeps the low 12 bits: a pixel of 0x1234 reads 0x234, or 564.
double expectedDepth(int k, unsigned frameNumber) {
    return depthPatternPixel(static_cast<uint32_t>(k), frameNumber) & 0x0FFF;
}

// The three colours of a pixel lie side by side in the output. Element 7 is pixel 2, colour 1
// (green), so its source is byte 2 * 4 + 1 = 9 of the frame.
double expectedColour(int i, unsigned frameNumber) {
    const int pixel = i / kPlanes;
    const int byteInPixel = 2 - i % kPlanes;  // red, green, blue = bytes 2, 1, 0
    return colourPatternByte(static_cast<uint32_t>(pixel * 4 + byteInPixel), frameNumber);
}

// Field 1 is the output count, field 2 the expectation and the rest are input expressions, so a
// row needs at least three fields.
std::vector<std::string> runGatewayCase(MexFunction fn, const CaseRow& row) {
    const int nlhs = atoi(row[1].c_str());
    const std::string expectation = row[2];
    const std::vector<std::string> inputs(row.begin() + 3, row.end());
    const int locksBefore = hostLockCount();
    const Call call = callModule(fn, nlhs, inputs);
    std::vector<std::string> f;

    // A refused call must leave no trace: no arrays, no sensor calls and no lock. The message has
    // to mention "mode 1" whichever of the module's errors is raised.
    if (expectation.rfind("Korvanel:", 0) == 0) {
        expect(f, !call.returned, "call returned instead of raising " + expectation);
        expect(f, hostErrorIdentifier() == expectation,
               std::string("error identifier ") + hostErrorIdentifier());
        expect(f, strstr(hostErrorMessage(), "mode 1") != nullptr, "message does not explain the modes");
        expect(f, hostArraysCreatedByModule() == 0, "arrays created before the error");
        expect(f, sdkCallCount() == 0, "sensor called before the error");
        expect(f, hostLockCount() == locksBefore, "module locked by a refused call");
        return f;
    }
    expect(f, call.returned, std::string("unexpected host error ") + hostErrorIdentifier());
    if (!call.returned) return f;

    if (expectation == "capture") {
        // The right result depends on what ran before: with a depth stream open, both frames must
        // arrive, and without one both outputs stay zero.
        const bool initialised = sdkLastOpened(NUI_IMAGE_TYPE_DEPTH) != nullptr;
        const std::string outcome = initialised ? "filled" : "untouched";
        for (const std::string& s : checkCaptureCall(call, outcome, outcome)) f.push_back(s);
        expect(f, hostLockCount() == locksBefore, "capture changed the lock count");
        return f;
    }
    checkOutputShapes(f, call);
    expect(f, contents(mxGetPr(call.outputs[0]), kPixels, true, 0) == "zeros", "depth not zeros");
    expect(f, contents(mxGetPr(call.outputs[1]), kPixels * kPlanes, false, 0) == "zeros",
           "colour not zeros");
    if (expectation == "none") {
        expect(f, sdkCallCount() == 0, "sensor called for no mode");
        expect(f, hostLockCount() == locksBefore, "module locked for no mode");
        return f;
    }
    // Every expectation not handled above is taken to mean an initialisation.
    for (const std::string& problem : checkInitialisation(locksBefore)) f.push_back(problem);
    return f;
}

// Fields 1 and 2 are the depth stream's answer and expected outcome, fields 3 and 4 the colour
// stream's.
std::vector<std::string> runCaptureCase(MexFunction fn, const CaseRow& row) {
    if (sdkLastOpened(NUI_IMAGE_TYPE_DEPTH) == nullptr) {
        callModule(fn, 2, {"1"});
    }
    const Call call = callModule(fn, 2, {"2"}, [&] {
        // The answers are used up in order and the module gets depth first, so depth is scripted
        // first.
        sdkScript(answerCode(row[1]));
        sdkScript(answerCode(row[3]));
    });
    if (!call.returned) return {std::string("unexpected host error ") + hostErrorIdentifier()};
    return checkCaptureCall(call, row[2], row[4]);
}

std::vector<std::string> runFaultCase(MexFunction fn, const CaseRow& row) {
    const std::string faulty = row[1];
    const int occurrence = atoi(row[2].c_str());
    const std::string initialise = row[3], depth = row[4], colour = row[5];
    static const std::map<std::string, int> sdkCalls = {
        {"NuiInitialize", kCallInitialize}, {"NuiImageStreamOpen", kCallOpen},
        {"NuiImageStreamGetNextFrame", kCallGet}, {"NuiImageStreamReleaseFrame", kCallRelease}};
    const bool hostFault = faulty.rfind("mxCreate", 0) == 0;
    // An array fault in the first call stops it before it opens anything. The capture that follows
    // still needs streams, so they are opened beforehand.
    if (sdkLastOpened(NUI_IMAGE_TYPE_DEPTH) == nullptr) callModule(fn, 2, {"1"});

    // The table counts a call's uses across the pair, the stand-ins within
    // one call.  Initialising and opening happen only in the first call of
    // the pair, gets and releases only in the second, so an SDK fault goes to
    // its call as it is.  Each call creates both arrays once, depth first: an
    // array fault's occurrence picks the call, the array the creation in it.
    auto inject = [&](int callIndex) {
        if (faulty == "-") return;
        if (hostFault) {
            const int creation = faulty == "mxCreateDoubleMatrix_700" ? 1 : 2;
            // Occurrence 2 of mxCreateDoubleMatrix_700, for example, fails the first creation of
            // the second call, where callIndex is 1.
            if (occurrence == callIndex + 1) hostFailCreation(creation);
        } else {
            const int kind = sdkCalls.at(faulty);
            const bool inInitialise = kind == kCallInitialize || kind == kCallOpen;
            // True when kind and call belong together: a get fault gives false on the left, which
            // matches only callIndex 1.
            if (inInitialise == (callIndex == 0)) sdkFailCall(kind, occurrence);
        }
    };

    std::vector<std::string> f;
    const int locksBefore = hostLockCount();
    const Call first = callModule(fn, 2, {"1"}, [&] { inject(0); });
    if (initialise == "ok") {
        expect(f, first.returned, std::string("initialise: unexpected error ") + hostErrorIdentifier());
        if (first.returned) {
            checkOutputShapes(f, first);
            expect(f, contents(mxGetPr(first.outputs[0]), kPixels, true, 0) == "zeros", "initialise: depth not zeros");
            for (const std::string& problem : checkInitialisation(locksBefore)) f.push_back("initialise: " + problem);
        }
    } else {
        expect(f, !first.returned && hostErrorIdentifier() == initialise,
               std::string("initialise: expected ") + initialise + ", got " + hostErrorIdentifier());
        // A failed array creation must come before any sensor call, so that a call ending in a
        // host error leaves the sensor and the lock as they were.
        expect(f, sdkCallCount() == 0, "initialise: sensor called before the host error");
        expect(f, hostLockCount() == locksBefore, "initialise: locked despite the host error");
    }

    const Call second = callModule(fn, 2, {"2"}, [&] { inject(1); });
    if (depth.rfind("Host:", 0) == 0) {
        expect(f, !second.returned && hostErrorIdentifier() == depth,
               std::string("capture: expected ") + depth + ", got " + hostErrorIdentifier());
        expect(f, sdkCallCount() == 0, "capture: sensor called before the host error");
        return f;
    }
    expect(f, second.returned, std::string("capture: unexpected error ") + hostErrorIdentifier());
    if (!second.returned) return f;
    // The one release made to fail leaves its frame held, while every other fault must leave none.
    const int leftHeld = faulty == "NuiImageStreamReleaseFrame" ? 1 : 0;
    for (const std::string& problem : checkCaptureCall(second, depth, colour, leftHeld)) f.push_back("capture: " + problem);
    return f;
}

namespace {

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "n@ms" into the stand-in's script, "-" a timeout.
void scriptFrame(const std::string& field) {
    if (field == "-") {
        sdkScript(kAnswerTimeout);
        return;
    }
    const size_t at = field.find('@');
    // Reading the number stops at the "@", so "12@400" scripts frame 12 with timestamp 400 ms.
    sdkScriptNumberedFrame(static_cast<uint32_t>(strtoull(field.c_str(), nullptr, 10)),
                           strtoll(field.c_str() + at + 1, nullptr, 10));
}

// The core's numbers: captured first, each stream's five from 9 (depth)
// and 14 (colour), 1-based as its help counts them.
std::vector<double> frameInfoNumbers(MexFunction frameInfo) {
    mxArray* out[3] = {nullptr, nullptr, nullptr};
    // A failed call, a missing output or a count other than 18 all give an empty vector, so
    // callers must check the size before indexing.
    if (!hostCallGateway(frameInfo, 1, out, 0, nullptr) || out[0] == nullptr || mxGetNumberOfElements(out[0]) != 18) {
        return {};
    }
    const double* v = mxGetPr(out[0]);
    return std::vector<double>(v, v + 18);
}

// Builds the text the table holds. With s[0] = 1, s[1] = 2, s[2] = 0.4, s[3] = 12 and s[4] = 3 it
// is "12@400/3/2". Seconds are rounded to whole milliseconds, as the product may fall just beside
// one.
std::string describeStream(const double* s) {
    std::ostringstream out;
    if (s[0] != 0) {
        out << static_cast<uint64_t>(s[3]) << "@" << llround(s[2] * 1000);
    } else {
        // Without a frame both the time and the number must be NaN. If either is not, the text
        // says so and cannot match a "-" in the table.
        out << (isnan(s[2]) && isnan(s[3]) ? "-" : "not-NaN");
    }
    out << "/" << s[4] << "/" << s[1];
    return out.str();
}

}  // namespace

std::vector<std::string> runFrameInfoCase(MexFunction fn, MexFunction frameInfo, const CaseRow& row) {
    std::vector<std::string> f;
    // Clears the streams too, unlike the reset in callModule, so frame counts from earlier cases
    // cannot enter this one.
    sdkResetAll();
    if (!callModule(fn, 2, {"1"}).returned) return {"korvanel(1) raised " + std::string(hostErrorIdentifier())};
    std::vector<double> v = frameInfoNumbers(frameInfo);
    expect(f, !v.empty() && v[0] == 0, "the core says there was a capture before any");
    // Field 0 and the two expected texts at the end are not captures: a row of 5 fields has
    // captures in 1 and 2, and expectations in 3 and 4.
    const size_t captures = row.size() - 3;
    double before = 0;
    for (size_t k = 1; k <= captures; ++k) {
        const std::string& pair = row[k];
        const size_t comma = pair.find(',');
        // Taken anew for each capture, so that the time window checked below closes around the
        // last one alone.
        before = secondsSince1970();
        const Call call = callModule(fn, 2, {"2"}, [&] {
            scriptFrame(pair.substr(0, comma));
            scriptFrame(pair.substr(comma + 1));
        });
        if (!call.returned) return {"capture raised " + std::string(hostErrorIdentifier())};
    }
    const double after = secondsSince1970();
    v = frameInfoNumbers(frameInfo);
    if (v.size() != 18) return {"the core gave no 18 numbers"};
    expect(f, v[0] == 1, "no capture noted");
    // A millisecond of slack on either side allows for rounding between the two clock readings.
    expect(f, v[3] >= before - 1e-3 && v[3] <= after + 1e-3, "the host time is not the last capture's");
    // Counted from 0, the depth numbers are 8 to 12 and the colour numbers 13 to 17, which is the
    // end of the 18.
    const std::string depth = describeStream(&v[8]), colour = describeStream(&v[13]);
    expect(f, depth == row[captures + 1], "depth " + depth + ", expected " + row[captures + 1]);
    expect(f, colour == row[captures + 2], "colour " + colour + ", expected " + row[captures + 2]);
    return f;
}
