// The live sensor a runtime drives.  The runtime's exported calls (see
// nui_api.h) hand each call to it, or to a recording's playback when one
// was chosen when the sensor was initialised; these are the same four calls
// under the live sensor's own names, each as nui_api.h says.
#ifndef KORVANEL_RUNTIMES_COMMON_LIVE_SENSOR_H
#define KORVANEL_RUNTIMES_COMMON_LIVE_SENSOR_H

#include <stdint.h>

#include <stddef.h>

#include "nui_api.h"
#include "sensor_state.h"

NuiStatus liveInitialize(uint32_t flags);
NuiStatus liveStreamOpen(int32_t imageType, int32_t resolution, uint32_t frameFlags, uint32_t frameLimit,
                         void* nextFrameEvent, NuiStreamHandle* stream);
NuiStatus liveGetNextFrame(NuiStreamHandle stream, uint32_t waitMs, const NuiImageFrame** frame);
NuiStatus liveReleaseFrame(NuiStreamHandle stream, const NuiImageFrame* frame);

// What the live sensor is, in a few words for the user ("the simulated
// sensor"), and whether it can be reached at all (false where its library is
// not installed).  Do not block.
const char* liveSensorName();
bool liveSensorInstalled();
// Whether the live sensor reads a frame's rows one after another, top to
// bottom, over most of its period (a real sensor's rolling shutter), or all
// at once (the simulated sensor).  Does not block.
bool liveSensorReadsRowByRow();

// The accelerometer and the tilt as the live sensor last read them (NaN
// where it has none).  Does not block: whatever needs a message to the
// sensor is read while a get waits for its frame, or when the motor moves.
SensorMotion liveMotion();

// Whether the motor or the LED can be driven now; false with why not in
// `reason`.  Do not block.
bool liveHasMotor(char* reason, size_t reasonSize);
bool liveHasLed(char* reason, size_t reasonSize);

// Turns the motor to `degrees` above level (within
// KORVANEL_TILT_LIMIT_DEGREES: the caller checks) and waits until it
// stops: true with the angle reached in `reached`, or false with why not.
bool liveSetTilt(double degrees, double& reached, char* reason, size_t reasonSize);

// Sets the LED to a KORVANEL_LED_* state (checked by the caller): true, or
// false with why not.  Blocks for one message to the sensor.
bool liveSetLed(int32_t led, char* reason, size_t reasonSize);

#endif
