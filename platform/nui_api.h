/*
 * The sensor runtime's interface, as the module sees it: four calls and two
 * records.  Every runtime behind the module (the simulated sensor, the
 * libfreenect bridge, the Windows SDK's MSRKinectNUI.dll and the test
 * stand-ins) implements exactly this.
 *
 * ABI: plain C names, all arguments 32-bit integers or pointers, the Windows
 * API calling convention (stdcall) on 32-bit Windows and the platform's
 * default elsewhere.  A status is a signed 32-bit value; negative means the
 * call failed.
 */
#ifndef KORVANEL_PLATFORM_NUI_API_H
#define KORVANEL_PLATFORM_NUI_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define NUI_CALL __stdcall
#else
#define NUI_CALL
#endif

#if defined(_WIN32) && defined(NUI_BUILDING_RUNTIME)
#define NUI_API __declspec(dllexport)
#elif defined(_WIN32) && defined(NUI_BOUND_LAZILY)
#define NUI_API /* the Windows modules' own binding, platform/windows/runtime_binding.cpp */
#elif defined(_WIN32)
#define NUI_API __declspec(dllimport)
#elif defined(NUI_BUILDING_RUNTIME)
#define NUI_API __attribute__((visibility("default")))
#else
#define NUI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t NuiStatus;
typedef void* NuiStreamHandle;

/* Status values the runtimes answer with; callers only test the sign. */
#define NUI_OK ((NuiStatus)0)
#define NUI_E_FAIL ((NuiStatus)0x80004005)         /* generic failure     */
#define NUI_E_INVALID_ARG ((NuiStatus)0x80070057)  /* bad handle/argument */
#define NUI_E_FRAME_TIMEOUT ((NuiStatus)0x83010001) /* no frame in time   */
#define NUI_E_FRAME_LIMIT ((NuiStatus)0x83010002)  /* too many frames held */
#define NUI_E_NO_DEVICE ((NuiStatus)0x83010003)    /* no sensor to open   */

/* NuiInitialize flags. */
#define NUI_INITIALIZE_USES_COLOUR 0x02u
#define NUI_INITIALIZE_USES_DEPTH 0x20u

/* NuiImageStreamOpen image types and resolutions. */
#define NUI_IMAGE_TYPE_COLOUR 1
#define NUI_IMAGE_TYPE_DEPTH 4
#define NUI_RESOLUTION_640X480 2

/* Geometry and pixel formats of the 640 x 480 resolution. */
#define NUI_640X480_WIDTH 640
#define NUI_640X480_HEIGHT 480
#define NUI_COLOUR_BYTES_PER_PIXEL 4 /* bytes 0, 1, 2 = blue, green, red; 3 unused */
#define NUI_DEPTH_BYTES_PER_PIXEL 2  /* 16-bit little-endian, millimetres in the low 12 bits */
#define NUI_640X480_PIXELS (NUI_640X480_WIDTH * NUI_640X480_HEIGHT)
#define NUI_DEPTH_MAX_MILLIMETRES 4095 /* the most the low 12 bits hold */

/*
 * The pixels of one frame.  Rows follow each other with no gap: row r starts
 * at byte r * width * bytesPerPixel.  The memory belongs to the runtime and
 * is valid only while the frame that points here is held.
 */
typedef struct NuiFrameTexture {
    int32_t width;         /* pixels per row */
    int32_t height;        /* rows */
    int32_t bytesPerPixel; /* NUI_COLOUR_BYTES_PER_PIXEL or NUI_DEPTH_BYTES_PER_PIXEL */
    int32_t reserved;      /* 0 */
    void* pixels;          /* first byte of row 0; may be null in a broken frame */
} NuiFrameTexture;

/* One frame as handed out by NuiImageStreamGetNextFrame; owned by the runtime. */
typedef struct NuiImageFrame {
    int64_t timestamp;        /* milliseconds since the stream was opened */
    uint32_t frameNumber;     /* counts up from 0 per stream */
    int32_t imageType;        /* NUI_IMAGE_TYPE_* of the stream */
    int32_t resolution;       /* NUI_RESOLUTION_* of the stream */
    NuiFrameTexture* texture; /* never null in a delivered frame */
} NuiImageFrame;

#ifdef __cplusplus
/* The records' layout is the interface: a runtime built apart from the
 * module must agree on every offset, on 32-bit Windows (4-byte pointers) and
 * 64-bit Windows and Linux (8-byte pointers) alike. */
static_assert(offsetof(NuiFrameTexture, width) == 0 && offsetof(NuiFrameTexture, height) == 4 &&
                  offsetof(NuiFrameTexture, bytesPerPixel) == 8 && offsetof(NuiFrameTexture, pixels) == 16 &&
                  sizeof(NuiFrameTexture) == 16 + sizeof(void*),
              "frame texture layout");
static_assert(offsetof(NuiImageFrame, timestamp) == 0 && offsetof(NuiImageFrame, frameNumber) == 8 &&
                  offsetof(NuiImageFrame, imageType) == 12 && offsetof(NuiImageFrame, resolution) == 16 &&
                  offsetof(NuiImageFrame, texture) == (sizeof(void*) == 8 ? 24 : 20) &&
                  sizeof(NuiImageFrame) == (sizeof(void*) == 8 ? 32 : 24),
              "frame record layout");
#endif

/* Prepares the sensor for the uses in flags.  Blocks while the device opens.
 * Fails (negative) when there is no sensor or a flag is not supported. */
NUI_API NuiStatus NUI_CALL NuiInitialize(uint32_t flags);

/* Opens a stream and stores its handle in *stream (the caller owns the
 * variable, the runtime the stream; streams are never closed).  frameLimit is
 * how many frames the caller may hold at once; nextFrameEvent must be null.
 * Does not block.  Fails for a type, resolution or flag it does not support,
 * leaving *stream untouched. */
NUI_API NuiStatus NUI_CALL NuiImageStreamOpen(int32_t imageType, int32_t resolution,
                                              uint32_t frameFlags, uint32_t frameLimit,
                                              void* nextFrameEvent, NuiStreamHandle* stream);

/* Waits at most waitMs milliseconds for the stream's next frame and stores a
 * pointer to it in *frame; the frame stays the runtime's and must be given
 * back with NuiImageStreamReleaseFrame.  Fails (negative, *frame untouched)
 * when no frame came in time, for a null or unknown handle, or when frameLimit
 * frames are already held. */
NUI_API NuiStatus NUI_CALL NuiImageStreamGetNextFrame(NuiStreamHandle stream, uint32_t waitMs,
                                                      const NuiImageFrame** frame);

/* Gives a frame back to its stream; its pixels must not be touched after.
 * Does not block.  Fails for a frame the stream did not hand out. */
NUI_API NuiStatus NUI_CALL NuiImageStreamReleaseFrame(NuiStreamHandle stream,
                                                      const NuiImageFrame* frame);

#ifdef __cplusplus
}
#endif

#endif
