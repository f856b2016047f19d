// libFuzzer target: the helpers' frame cores (korvanel_pointcloud_core,
// korvanel_align_core, korvanel_images_core) through the recording host,
// with their inputs drawn from the fuzz input: frames of any values (holes,
// NaN, infinities, huge and tiny readings, colour outside 0..255), any
// camera model (zero or infinite focal lengths, any rotation), wrong classes
// and counts of inputs and outputs.  A call either returns well-formed
// outputs or raises its helper's error; the sanitizers catch every stray
// read or write.

#include <fuzzer/FuzzedDataProvider.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <vector>

#include "frame_geometry.h"
#include "recording_host.h"

// The three gateways, each compiled with its entry point renamed.
extern "C" void pointcloudCore(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void alignCore(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void imagesCore(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

// The values near rounding edges try the uint8 rule in checkImages: 0.4 gives 0, 0.5 gives 1,
// 254.5 gives 255, and 255.5 and 300 are held at 255.
const double kSpecialValues[] = {0.0, -0.0, 1.0, 0.4, 0.5, 254.5, 255.5, 300.0, -1.0, 4095.0, 1e-300, 1e300,
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::denorm_min()};
// The nine values from index 8 form the identity matrix, which reads the same by rows or by
// columns.
const double kNominal[20] = {571.26, 571.26, 319.5, 239.5, 531.15, 531.15, 319.5, 239.5,
                             1, 0, 0, 0, 1, 0, 0, 0, 1, -0.025, 0, 0};

double special(FuzzedDataProvider& in) {
    return kSpecialValues[in.ConsumeIntegralInRange<size_t>(0, sizeof kSpecialValues / sizeof kSpecialValues[0] - 1)];
}

// A frame of `count` values: a base and a gradient per column, then a few
// hundred values placed anywhere.
std::vector<double> fuzzFrame(FuzzedDataProvider& in, size_t count, double scale) {
    // `count` must be at least 1, since `count - 1` below would wrap round for an empty frame.
    std::vector<double> values(count);
    const double base = in.ConsumeFloatingPointInRange<double>(0, scale);
    const double slope = in.ConsumeFloatingPointInRange<double>(-scale / 640, scale / 640);
    // The gradient may take readings below zero: with scale 5000 and the steepest falling slope,
    // column 100 lies 781.25 under the base.
    for (size_t i = 0; i < count; ++i) values[i] = base + slope * static_cast<double>(i % kFrameColumns);
    const int placed = in.ConsumeIntegralInRange<int>(0, 300);
    for (int k = 0; k < placed; ++k) {
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, count - 1);
        const size_t run = in.ConsumeIntegralInRange<size_t>(1, 64);
        // ConsumeFloatingPoint yields finite numbers, so NaN and the infinities reach a frame
        // through special() alone.
        const double value = in.ConsumeBool() ? special(in) : in.ConsumeFloatingPoint<double>();
        // A run that starts near the end is cut off at the frame's last value.
        for (size_t i = at; i < count && i < at + run; ++i) values[i] = value;
    }
    return values;
}

const mxArray* doubles(const std::vector<double>& values, int rows) {
    // No values become a 0 by 0 array, the form in which an input is left out. The model is passed
    // with rows = 1 and so becomes a row vector.
    const int columns = values.empty() ? 0 : static_cast<int>(values.size()) / rows;
    return hostMakeArray(kHostDouble, values.empty() ? 0 : rows, columns, false, false, values.data(),
                         static_cast<int>(values.size()));
}

[[noreturn]] void violated(const char* what) {
    fprintf(stderr, "invariant violated: %s (error \"%s\")\n", what, hostErrorIdentifier());
    // Aborting makes libFuzzer count the broken rule as a crash and keep the input that led to it.
    abort();
}

// `readings` is the number of depth values above zero in the input; the cloud must hold exactly
// one point for each.
void checkCloud(mxArray* const outputs[], size_t readings) {
    const size_t n = mxGetNumberOfElements(outputs[2]);
    // Sizes come first because the loop below indexes all of these arrays by n, colour as far as
    // 3n - 1.
    if (n != readings || mxGetNumberOfElements(outputs[0]) != 3 * n || mxGetNumberOfElements(outputs[1]) != 3 * n ||
        mxGetNumberOfElements(outputs[3]) != n) {
        violated("outputs of the wrong size");
    }
    const double* pixel = mxGetPr(outputs[2]);
    const uint8_t* rgb = static_cast<const uint8_t*>(mxGetData(outputs[1]));
    const uint8_t* seen = static_cast<const uint8_t*>(mxGetData(outputs[3]));
    for (size_t i = 0; i < n; ++i) {
        // Indices count from 1 and must rise strictly, so no pixel appears twice. The comparisons
        // are written negated so that a NaN index fails too.
        if (!(pixel[i] >= 1 && pixel[i] <= kFramePixels) || (i > 0 && !(pixel[i] > pixel[i - 1]))) {
            violated("pixels not ascending upright indices");
        }
        if (seen[i] > 1) violated("seen not 0 or 1");
        // Colour is stored as three columns of n bytes: with n = 4, point 1 has its bytes at 1, 5
        // and 9.
        if (!seen[i] && (rgb[i] | rgb[n + i] | rgb[2 * n + i])) violated("an unseen point has colour");
    }
}

void checkAligned(mxArray* const outputs[]) {
    if (mxGetNumberOfElements(outputs[0]) != static_cast<size_t>(kColourSamples) ||
        mxGetNumberOfElements(outputs[1]) != static_cast<size_t>(kFramePixels)) {
        violated("aligned images of the wrong size");
    }
    const double* depthOnColour = mxGetPr(outputs[1]);
    for (int k = 0; k < kFramePixels; ++k) {
        // `depth < 0` would let NaN through, as each comparison with NaN is false; the negated
        // test catches it.
        if (!(depthOnColour[k] >= 0)) violated("depth on colour negative or NaN");
    }
}

// The upright images: the depth image a transpose of the input, bit for
// bit; each colour byte its sample by the uint8 rule.
void checkImages(mxArray* const outputs[], const mxArray* depth, const mxArray* colour) {
    // For an image left out both counts are 0, so its output must be empty as well and its loop
    // does not run.
    const size_t depthCount = mxGetNumberOfElements(depth), colourCount = mxGetNumberOfElements(colour);
    if (mxGetNumberOfElements(outputs[0]) != depthCount || mxGetNumberOfElements(outputs[1]) != colourCount) {
        violated("images of the wrong size");
    }
    for (size_t k = 0; k < depthCount; ++k) {
        const double in = mxGetPr(depth)[k];
        // The input's values run along image rows, the output's down image columns. In a frame of
        // 3 columns and 2 rows, input 4 (column 1, row 1) lands at 1 * 2 + 1 = 3.
        const double out = mxGetPr(outputs[0])[(k % kFrameColumns) * kFrameRows + k / kFrameColumns];
        // Comparing bytes lets a NaN match itself and tells -0.0 from 0.0; == would do neither.
        if (memcmp(&in, &out, sizeof in) != 0) violated("depth image not the transpose");
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(mxGetData(outputs[1]));
    for (size_t k = 0; k < colourCount; ++k) {
        // Samples come in with a pixel's planes side by side and go out one whole plane after
        // another. With three planes, sample 7 is plane 1 of pixel 2.
        const size_t pixel = k / kColourPlanes;
        const size_t upright = (pixel % kFrameColumns) * kFrameRows + pixel / kFrameColumns;
        // NaN and anything not above 0 give 0, and values over 255 are caught before the cast,
        // since converting an infinity to int is undefined.
        const double s = mxGetPr(colour)[k];
        // uint8's rule by the C library's round (half away from zero).
        const int expected = !(s > 0) ? 0 : (s > 255 ? 255 : static_cast<int>(round(s)));
        if (bytes[(k % kColourPlanes) * kFramePixels + upright] != expected) violated("colour byte not by the uint8 rule");
    }
}

// The order must match kCores, which is indexed by these values.
enum Core { kPointCloud, kAlign, kImages };

// The counts are those of a well-formed call, and `identifier` is the error the core must raise
// when it refuses one.
struct CoreCall {
    MexFunction function;
    int inputs, outputs;
    const char* identifier;
};
const CoreCall kCores[3] = {{pointcloudCore, 3, 4, "Korvanel:pointcloud"},
                            {alignCore, 3, 2, "Korvanel:align"},
                            {imagesCore, 2, 2, "Korvanel:images"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // libFuzzer runs many inputs in one process, so the host's state is reset first to make each
    // result depend on its own input.
    hostResetArrays();
    hostResetSession();
    const Core core = static_cast<Core>(in.ConsumeIntegralInRange<int>(0, 2));
    const CoreCall& call = kCores[core];
    // The order of the draws from here on decides what each input byte means; changing it gives
    // saved inputs another meaning. Once the bytes run out, a range draw returns its lower bound,
    // so an empty input becomes a call with empty arrays and no arguments.
    std::vector<double> depth = fuzzFrame(in, kFramePixels, 5000);
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) depth.resize(in.ConsumeIntegralInRange<size_t>(0, kFramePixels + 1));
    // Only the images core accepts a missing depth image, so that case is drawn more often for it.
    if (core == kImages && in.ConsumeIntegralInRange<int>(0, 3) == 0) depth.clear();
    std::vector<double> colour;
    if (in.ConsumeIntegralInRange<int>(0, 3) != 0) colour = fuzzFrame(in, kColourSamples, 300);
    std::vector<double> model(kNominal, kNominal + 20);
    const int changed = in.ConsumeIntegralInRange<int>(0, 6);
    for (int k = 0; k < changed; ++k) {
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, 19);
        // Scaling can flip a sign or shrink a value but leaves a zero at zero; only a special
        // value can disturb those entries.
        model[at] = in.ConsumeBool() ? special(in) : model[at] * in.ConsumeFloatingPointInRange<double>(-2, 2);
    }
    // Lengths 0 to 21 fall on both sides of the 20 values a model must have.
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) model.resize(in.ConsumeIntegralInRange<size_t>(0, 21));
    int nlhs = call.outputs;
    // At most 5 outputs are asked for, which the six slots of `outputs` can hold.
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) nlhs = in.ConsumeIntegralInRange<int>(0, 5);
    int nrhs = call.inputs;
    // The upper bound is the length of `inputs`, so a gateway is not told of an argument that is
    // not there.
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) nrhs = in.ConsumeIntegralInRange<int>(0, 3);

    const mxArray* inputs[3] = {doubles(depth, kFrameRows), doubles(colour, kFrameRows), doubles(model, 1)};
    mxArray* outputs[6] = {};
    const bool returned = hostCallGateway(call.function, nlhs, outputs, nrhs, inputs);
    if (returned) {
        const size_t depthCount = mxGetNumberOfElements(inputs[0]);
        const size_t colourCount = mxGetNumberOfElements(inputs[1]);
        // These are the only calls a core may return from. Sizes are read back from the arrays, as
        // a resize above may have drawn the right length after all.
        const bool wellFormed = nlhs == call.outputs && nrhs == call.inputs &&
                                (depthCount == static_cast<size_t>(kFramePixels) || (core == kImages && depthCount == 0)) &&
                                (core == kImages || mxGetNumberOfElements(inputs[2]) == 20) &&
                                (colourCount == static_cast<size_t>(kColourSamples) || (colourCount == 0 && core != kAlign));
        if (!wellFormed) violated("returned for a call it must refuse");
        if (core == kImages) {
            checkImages(outputs, inputs[0], inputs[1]);
        } else if (core == kAlign) {
            checkAligned(outputs);
        } else {
            size_t readings = 0;
            // A NaN is not above 0 and so is no reading, while positive infinity counts as one.
            for (int k = 0; k < kFramePixels; ++k) readings += mxGetPr(inputs[0])[k] > 0;
            checkCloud(outputs, readings);
        }
    } else if (strcmp(hostErrorIdentifier(), call.identifier) != 0 && strcmp(hostErrorIdentifier(), "Host:outOfMemory") != 0) {
        violated("unknown error");
    }
    hostResetArrays();
    return 0;
}
