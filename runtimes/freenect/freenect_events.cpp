/*
 * Folds the outcome of each event round into a record the caller keeps.
 */
#include "freenect_events.h"

#include <libusb.h>

EventLoopHealth freshEventLoopHealth() { return {0, false}; }

bool noteEventRound(EventLoopHealth& health, int result, bool frameCame) {
    if (result >= 0 || frameCame) {
        health.failedRounds = 0;
    } else if (result == LIBUSB_ERROR_NO_DEVICE) {
        health.gone = true;
    } else if (result != LIBUSB_ERROR_INTERRUPTED && ++health.failedRounds >= kFailedRoundsUntilGone) {
        // An interrupted round leaves the count alone: fail, interrupt, fail, fail ends here.
        health.gone = true;
    }
    return health.gone;
}
