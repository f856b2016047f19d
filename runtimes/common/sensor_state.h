// The runtime's notes of each get, taken by its exported calls as it
// answers them (see sensor_state_api.h), and the sensor's motion as each
// live sensor or playback reports it.  Plain data on the host's thread.
#ifndef KORVANEL_RUNTIMES_COMMON_SENSOR_STATE_H
#define KORVANEL_RUNTIMES_COMMON_SENSOR_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "nui_api.h"
#include "sensor_state_api.h"

// The accelerometer (m/s^2, the depth camera's axes, as it reads at rest:
// 1 g pointing up) and the tilt (degrees above level); NaN where none.
struct SensorMotion {
    double accelerometer[3];
    double tilt;
};

// Nothing known: every value NaN.
SensorMotion unknownMotion();

// NuiInitialize, whatever its result: every stream and note forgotten.
void noteInitialise();

// A stream of that image type opened (status >= 0) with this handle.
void noteStreamOpened(int32_t imageType, NuiStreamHandle handle);

// A get on `handle` answered `status`, with *frame (null when none was
// stored), and the motion the runtime knew then.  A handle that no open
// since noteInitialise gave is not noted.  Frame numbers count in 32 bits:
// a step forward counts the numbers between as dropped (also across the
// wrap); a step back more than half the range is a restart and counts none.
void noteGet(NuiStreamHandle handle, NuiStatus status, const NuiImageFrame* frame, const SensorMotion& motion);

// The notes into *state; the motor's and LED's fields are the caller's.
void fillSensorState(KorvanelSensorState& state);

// Copies a reason into a caller's buffer of `size` bytes (none when 0).
void copyReason(char* to, size_t size, const char* from);

#endif
