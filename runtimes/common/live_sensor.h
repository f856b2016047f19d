// The live sensor a runtime drives.  The runtime's exported calls (see
// nui_api.h) hand each call to it, or to a recording's playback when one
// was chosen when the sensor was initialised; these are the same four calls
// under the live sensor's own names, each as nui_api.h says.
#ifndef KORVANEL_RUNTIMES_COMMON_LIVE_SENSOR_H
#define KORVANEL_RUNTIMES_COMMON_LIVE_SENSOR_H

#include <stdint.h>

#include "nui_api.h"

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

#endif
