/*
 * The sensor and its two streams.  Module-level state: the two stream handles,
 * set by initialiseSensor and held (never closed) for the module's life.
 * Nothing here reports failure: a capture that gets no usable frame leaves its
 * output untouched, which the caller created zero-filled.
 */
#ifndef KORVANEL_SENSOR_SENSOR_STREAMS_H
#define KORVANEL_SENSOR_SENSOR_STREAMS_H

/* Initialises the sensor for colour and depth and opens the colour stream,
 * then the depth stream, at 640 x 480.  Blocks as long as the runtime takes;
 * every call repeats all three steps and overwrites both handles; results are
 * not examined. */
void initialiseSensor();

/* Takes the next depth frame (waiting at most kFrameWaitMs), writes its
 * kFramePixels readings to out if its texture is a whole 640 x 480 depth
 * frame, and gives the frame back.  out is borrowed for the call. */
void captureDepthFrame(double* out);

/* The same for the colour stream: writes kColourSamples doubles to out. */
void captureColourFrame(double* out);

#endif
