// A recording stand-in for libfreenect, built as a library of libfreenect's
// own name (libfreenect.so.0.5) so that it takes the real one's place when
// found first: in the runtime's unit tests, and preloaded (LD_LIBRARY_PATH)
// in the Octave tests of the module's life in the host.  It counts the
// contexts and devices open, and answers each round of the event loop from a
// script: a frame on every started stream, or a failure code.  With
// KORVANEL_FREENECT_LOG set it appends each init, open, close and shutdown
// to that file, one word a line.  Each round that delivers stamps its frames
// with a 60 MHz clock one frame period (2,000,000 ticks) on from the last,
// in 32 bits; its motor subdevice holds a raw tilt state the runtime reads.
#ifndef KORVANEL_TESTS_RECORDING_FREENECT_H
#define KORVANEL_TESTS_RECORDING_FREENECT_H

extern "C" {

// What a scripted round of freenect_process_events_timeout does: deliver a
// frame on each started stream and return 0, or return a failure code (a
// negative libusb error) and deliver nothing.  An empty script delivers.
constexpr int kFreenectRoundFrame = 1;

// Forgets the script and the rounds, and puts one device back; what is open
// stays open and counted.
__attribute__((visibility("default"))) void freenectStandinReset(void);
__attribute__((visibility("default"))) void freenectStandinScript(int round);
__attribute__((visibility("default"))) void freenectStandinSetDevices(int count);  // default 1
__attribute__((visibility("default"))) int freenectStandinOpenContexts(void);
__attribute__((visibility("default"))) int freenectStandinOpenDevices(void);
__attribute__((visibility("default"))) int freenectStandinRounds(void);  // event-loop rounds run
// The clock the next delivering round stamps its frames with (default 0).
__attribute__((visibility("default"))) void freenectStandinSetClock(unsigned int ticks);
// The raw accelerometer counts and tilt (half degrees) it reports; all zero
// at first, as libfreenect without a motor.
__attribute__((visibility("default"))) void freenectStandinSetMotion(int x, int y, int z, int halfDegrees);
__attribute__((visibility("default"))) int freenectStandinLed(void);  // the last LED state set, -1 none

}

#endif
