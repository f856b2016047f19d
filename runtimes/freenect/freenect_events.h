// What libfreenect's event loop says about the sensor, round by round.
// libusb reports an interrupted wait (a signal, such as Ctrl-C, arriving
// during its poll) as an error like any other, so one failed round proves
// nothing: the sensor counts as gone when libusb says the device is gone, or
// when the loop fails round after round with no frame between.
#ifndef KORVANEL_RUNTIMES_FREENECT_FREENECT_EVENTS_H
#define KORVANEL_RUNTIMES_FREENECT_FREENECT_EVENTS_H

// Failed rounds in a row, with no frame between, that mean the sensor is gone.
constexpr int kFailedRoundsUntilGone = 3;

struct EventLoopHealth {
    int failedRounds;  // in a row, since the last round that succeeded or brought a frame
    bool gone;         // stays true until the sensor is initialised again
};

// A fresh record, as after initialising.
EventLoopHealth freshEventLoopHealth();

// Notes one round: its result (freenect_process_events_timeout's) and
// whether a frame came in it.  Returns health.gone afterwards.  Pure.
bool noteEventRound(EventLoopHealth& health, int result, bool frameCame);

#endif
