/*
 * What the sensor runtime knows of each frame it hands out and of the
 * sensor itself, as korvanel_frame_info, korvanel_tilt and korvanel_led see
 * it: three calls of the project's own runtime beside the four of
 * nui_api.h.  The runtime notes each get of the streams opened since the
 * last NuiInitialize as it answers it (a few stores, no call to the
 * sensor), so the module's captures stay exactly as they are and the
 * notes are read back apart from them.  Same ABI as nui_api.h; the records
 * are the runtime's own, built with it.
 */
#ifndef KORVANEL_PLATFORM_SENSOR_STATE_API_H
#define KORVANEL_PLATFORM_SENSOR_STATE_API_H

#include <stdint.h>

#include "nui_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The streams in KorvanelSensorState.stream, in the order a capture takes them. */
#define KORVANEL_STREAM_DEPTH 0
#define KORVANEL_STREAM_COLOUR 1

/* The motor's range, either side of level, in degrees: the sensor's own
 * (libfreenect would drive it to 31 and clamps beyond; the SDK stops at 27). */
#define KORVANEL_TILT_LIMIT_DEGREES 27.0

/* The LED states, libfreenect's codes. */
#define KORVANEL_LED_OFF 0
#define KORVANEL_LED_GREEN 1
#define KORVANEL_LED_RED 2
#define KORVANEL_LED_YELLOW 3
#define KORVANEL_LED_BLINK_GREEN 4
#define KORVANEL_LED_BLINK_RED_YELLOW 6

#define KORVANEL_STATE_TEXT 256 /* bytes of each reason below, with its NUL */

typedef struct KorvanelStreamState {
    double taken;       /* 1: the stream's last get handed out a frame */
    double fresh;       /* 1: taken, and not the frame its get before handed out */
    double timestamp;   /* of that frame: seconds on the sensor's clock since the streams opened; NaN if not taken */
    double frameNumber; /* of that frame, as the runtime numbered it; NaN if not taken */
    double dropped;     /* frames the sensor numbered since NuiInitialize that no get handed out */
} KorvanelStreamState;

typedef struct KorvanelSensorState {
    int32_t captured;         /* 1: a stream opened since the last NuiInitialize was asked for a frame */
    int32_t hasMotor;         /* 1: korvanel_tilt can drive this sensor */
    int32_t hasLed;           /* 1: korvanel_led can set its LED */
    int32_t reserved;         /* 0 */
    double hostTime;          /* seconds since 1970 (UTC) when the last get returned */
    double accelerometer[3];  /* m/s^2 in the depth camera's axes (x right, y down, z ahead), as an
                                 accelerometer reads it (at rest 1 g pointing up); NaN where there is none */
    double tilt;              /* degrees above level; NaN where the sensor has no motor or it is moving */
    KorvanelStreamState stream[2];      /* KORVANEL_STREAM_* */
    char noMotor[KORVANEL_STATE_TEXT];  /* why korvanel_tilt cannot drive it, else "" */
    char noLed[KORVANEL_STATE_TEXT];    /* why korvanel_led cannot set it, else "" */
} KorvanelSensorState;

/* Fills *state (the caller's) with the notes of the last gets.  Does not
 * block or fail. */
NUI_API void NUI_CALL KorvanelGetSensorState(KorvanelSensorState* state);

/* Turns the motor to `degrees` above level and waits (a few seconds at
 * most) until it stops; the angle it reached in *reached.  Fails
 * (negative) with a reason in `reason`, the motor untouched, for an angle
 * past KORVANEL_TILT_LIMIT_DEGREES or a sensor with no motor (a recording,
 * a sensor whose runtime offers none). */
NUI_API int32_t NUI_CALL KorvanelSetTilt(double degrees, double* reached, char* reason, uint32_t reasonSize);

/* Sets the LED to a KORVANEL_LED_* state.  Blocks for one message to the
 * sensor.  Fails (negative) with a reason for another code or a sensor
 * whose LED this runtime cannot set. */
NUI_API int32_t NUI_CALL KorvanelSetLed(int32_t led, char* reason, uint32_t reasonSize);

#ifdef __cplusplus
}
#endif

#endif
