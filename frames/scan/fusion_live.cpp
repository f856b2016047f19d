#include "scan/fusion_live.h"

#include <string.h>

#include <new>

#include "geometry/colour_sample.h"
#include "scan/fusion_state.h"
#include "support/task_worker.h"

namespace {

// A sample as the byte the host's own image of it holds: the doubles by
// the helpers' one rule, the bytes integration made by it as they are.
inline uint8_t shownByte(double sample) { return colourSampleByte(sample); }
inline uint8_t shownByte(uint8_t sample) { return sample; }

// The colour shown beside a view (null: black), from every second pixel of
// every second row of `colour` (kColourPlanes samples a pixel), into the
// host's layout: a quarter of the pixels read, on the fusion's thread once
// the view is cast, instead of the whole image made by the host and then
// halved.
template <typename Sample>
void halfColourImage(const Sample* colour, uint8_t* image) {
    constexpr int kViewPixels = kViewRows * kViewColumns;
    constexpr int kStep = kFrameColumns / kViewColumns;
    static_assert(kStep * kViewRows == kFrameRows, "the view is the frame shrunk alike both ways");
    if (colour == nullptr) {
        memset(image, 0, kColourPlanes * kViewPixels);
        return;
    }
    for (int v = 0; v < kViewRows; ++v) {
        const Sample* row = colour + kStep * v * kFrameColumns * kColourPlanes;
        for (int u = 0; u < kViewColumns; ++u) {
            const Sample* pixel = row + kStep * u * kColourPlanes;
            for (int p = 0; p < kColourPlanes; ++p) image[p * kViewPixels + u * kViewRows + v] = shownByte(pixel[p]);
        }
    }
}

// A pair sent, fused on the fusion's own thread, and its view and colour
// image made where they are wanted.
void fuseSent(int, void* context) {
    SentPair& sent = *static_cast<SentPair*>(context);
    Fusion& f = *sent.fusion;
    sent.whole = fuseFrame(f, sent.depth.data(), sent.hasColour ? sent.colour.data() : nullptr,
                           sent.hasPose ? &sent.pose : nullptr, sent.outcome);
    if (!sent.whole || !sent.wantView) return;
    sent.whole = fusionViewImage(f, sent.grey);
    if (sent.whole && sent.inColour && f.started) {
        const TaskTeamInUse team(f.team.get());
        colourModelView(f.volume, f.view, sent.grey, sent.modelColour);
    } else if (sent.inColour) {
        memset(sent.modelColour, 0, sizeof sent.modelColour);
    }
    // A pair fused with its colour left that colour as bytes (a ninth of
    // the doubles' memory, in cache); any other is read from its copy.
    if (f.colourFused) {
        halfColourImage(f.integration.colourBytes.data(), sent.shownColour);
    } else {
        halfColourImage(sent.hasColour ? sent.colour.data() : nullptr, sent.shownColour);
    }
}

// The oldest pair sent to the worker, or fused here where it has none.
void giveOldest(Fusion& f) {
    SentPair& sent = f.sent[f.oldest];
    if (f.worker != nullptr) {
        giveTaskWork(f.worker.get(), fuseSent, &sent);
    } else {
        fuseSent(0, &sent);
    }
}

}  // namespace

bool sendFrame(Fusion& f, const double* depth, const double* colour, const RigidPose* givenPose, bool wantView,
               bool inColour) {
    if (f.pending == kPairsAhead) return false;
    SentPair& sent = f.sent[(f.oldest + f.pending) % kPairsAhead];
    try {
        sent.depth.assign(depth, depth + kFramePixels);
        if (colour != nullptr) sent.colour.assign(colour, colour + kColourSamples);
    } catch (const std::bad_alloc&) {
        return false;
    }
    sent.fusion = &f;
    sent.hasColour = colour != nullptr;
    sent.hasPose = givenPose != nullptr;
    if (sent.hasPose) sent.pose = *givenPose;
    sent.wantView = wantView;
    sent.inColour = wantView && inColour;
    if (++f.pending > 1) return true;  // given once the one before it is awaited
    if (!f.workerTried) {
        f.worker.reset(startTaskWorker());
        f.workerTried = true;
    }
    giveOldest(f);
    return true;
}

int pairsSent(const Fusion& f) { return f.pending; }

bool oldestSentWantsView(const Fusion& f) { return f.pending > 0 && f.sent[f.oldest].wantView; }

bool oldestSentInColour(const Fusion& f) { return f.pending > 0 && f.sent[f.oldest].inColour; }

bool awaitFrame(Fusion& f, FrameOutcome& outcome, uint8_t* grey, uint8_t* colourImage, uint8_t* modelColour) {
    outcome = FrameOutcome{};
    if (f.pending == 0) return false;
    const SentPair& sent = f.sent[f.oldest];
    // A task that throws is counted as memory run short: fuseFrame itself
    // throws nothing else.
    const bool ran = f.worker == nullptr || awaitTaskWork(f.worker.get());
    outcome = sent.outcome;
    if (sent.wantView) memcpy(grey, sent.grey, sizeof sent.grey);
    if (sent.wantView && colourImage != nullptr) {
        memcpy(colourImage, sent.shownColour, sizeof sent.shownColour);
    }
    if (sent.inColour && modelColour != nullptr) memcpy(modelColour, sent.modelColour, sizeof sent.modelColour);
    const bool whole = ran && sent.whole;
    f.oldest = (f.oldest + 1) % kPairsAhead;
    if (--f.pending > 0) giveOldest(f);
    return whole;
}
