/* The pixel grid and sample layout of the frames the helpers work on: the
 * module's capture outputs (480 rows of 640 pixels, the sensor's pixels row
 * by row, colour as red, green, blue triplets) and the upright images made
 * from them.  Nothing here knows the sensor runtime; a unit test holds these
 * values to the runtime interface's. */
#ifndef KORVANEL_FRAMES_FRAME_GRID_H
#define KORVANEL_FRAMES_FRAME_GRID_H

constexpr int kFrameRows = 480;
constexpr int kFrameColumns = 640;
constexpr int kFramePixels = kFrameRows * kFrameColumns;
constexpr int kColourPlanes = 3;
constexpr int kColourSamples = kFramePixels * kColourPlanes;

/* The largest depth reading the module gives, in millimetres (12 bits). */
constexpr int kDepthMaxMillimetres = 4095;

/* The sensor's frame period, seconds (30 frames a second). */
constexpr double kFramePeriodSeconds = 1 / 30.0;
/* Seconds this kind of sensor takes to read a frame's rows, top to bottom
 * (its rolling shutter): what a recording that does not say is taken to
 * have.  A frame's rows are read within its period. */
constexpr double kSensorRowsReadSeconds = 0.030;

#endif
