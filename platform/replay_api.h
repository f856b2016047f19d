/*
 * Playback, as korvanel_replay's companion sees it: two calls of the
 * project's own sensor runtime beside the four of nui_api.h.  A recording
 * chosen here is what the runtime's NuiInitialize starts playing, in place
 * of the live sensor, until the live sensor is chosen again.  Same ABI as
 * nui_api.h; the records are the runtime's own, built with it.
 */
#ifndef KORVANEL_PLATFORM_REPLAY_API_H
#define KORVANEL_PLATFORM_REPLAY_API_H

#include <stdint.h>

#include "nui_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Paces of playback. */
#define KORVANEL_PACE_RECORDED 0 /* every pair once, none before its recorded time */
#define KORVANEL_PACE_FAST 1     /* every pair once, no waiting */
#define KORVANEL_PACE_LIVE 2     /* the pair due now, skipping those that came due meanwhile */

#define KORVANEL_REPLAY_TEXT 4352 /* bytes of each text below, with its NUL */

typedef struct KorvanelReplayChoice {
    const char* folder;        /* UTF-8; null chooses the live sensor */
    int32_t pace;              /* KORVANEL_PACE_* */
    int32_t loop;              /* nonzero: the first pair follows the last */
    int32_t startPair;         /* 1-based; 0: the first pair at or after startTime */
    double startTime;          /* a timestamp of the recording's, seconds */
    double depthUnitsPerMetre; /* of depth/ images; 5000 in the layout itself */
} KorvanelReplayChoice;

typedef struct KorvanelReplayState {
    int32_t chosen;                         /* 1: a recording is chosen, 0: the live sensor */
    int32_t ownRecording;                   /* 1: korvanel_record's, replayed to the bit */
    int32_t ended;                          /* 1 once the last pair was served, not looping */
    int32_t liveInstalled;                  /* 0: the live sensor's library cannot be found */
    int32_t pace;                           /* KORVANEL_PACE_* of the recording chosen */
    double pairs;                           /* in the recording */
    double duration;                        /* seconds from its first pair to its last */
    double served;                          /* pairs served since the sensor was initialised */
    double timestamp;                       /* the recording's own, of the pair last served */
    double model[20];                       /* the camera model while it plays, as korvanel_calibration's values */
    double rowsRead;                        /* seconds the frames' rows take to read, top to bottom: the recording's
                                               while it plays, else the live sensor's (0: read at once) */
    char folder[KORVANEL_REPLAY_TEXT];      /* the recording's, as chosen */
    char problem[KORVANEL_REPLAY_TEXT];     /* why the last pair that gave no frame gave none, else "" */
    char problemFile[KORVANEL_REPLAY_TEXT]; /* the image it names, else "" */
    char source[256];                       /* what the next initialisation starts, for the user */
} KorvanelReplayState;

/* Chooses what the next NuiInitialize starts: the recording in
 * choice->folder, read and checked whole first (index files and image
 * headers), or the live sensor.  Blocks while it reads.  Fails (negative)
 * with a reason in `reason` for a folder that is not a recording it can
 * play; the choice before it then stands. */
NUI_API int32_t NUI_CALL KorvanelChooseReplay(const KorvanelReplayChoice* choice, char* reason, uint32_t reasonSize);

/* Fills *state (the caller's).  Does not block or fail. */
NUI_API void NUI_CALL KorvanelGetReplayState(KorvanelReplayState* state);

#ifdef __cplusplus
}
#endif

#endif
