/* The capture library's interface (libLudrex.so): one declaration for the library and the client.
 *
 * Video frames are 24-bit RGB: blue, green, red per pixel, bottom-up rows, unpadded. Start times
 * are in 100-ns units. Every export takes the instance first and does nothing (result 0) for a
 * null instance. */
#ifndef ZV_CAPTURE_LUDREX_H
#define ZV_CAPTURE_LUDREX_H

#include <stdint.h>

#include "platform/ZvWindow.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*LudrexDataCallback)(const uint8_t *data, int32_t length, uint32_t start_low,
                                   uint32_t start_high, intptr_t user_value);
typedef void (*LudrexLevelCallback)(int32_t value);
typedef void (*LudrexEventCallback)(int32_t code);

/* GetCapDevName writes at most this many bytes, the terminating zero included. */
#define LUDREX_NAME_BYTES 256

enum {
    LUDREX_KIND_VIDEO = 0,
    LUDREX_KIND_AUDIO = 1,
};

/* Last-error codes and event codes. */
enum {
    LUDREX_OK = 0,
    LUDREX_NO_PROPERTY_PAGE = 1,
    LUDREX_FORMAT_FAILED = 16, /* also: a device selected while running */
    LUDREX_NO_AUDIO_SELECTED = 17,
    LUDREX_NO_VIDEO_SELECTED = 18,
    LUDREX_GRAPH_FAILED = 19,
    LUDREX_NO_VIDEO_DEVICE = 20,
    LUDREX_NO_AUDIO_DEVICE = 21,
    LUDREX_INVALID_PARAMETER = 22,
    LUDREX_VIDEO_RENDER_FAILED = 23,
    LUDREX_AUDIO_RENDER_FAILED = 24,
    LUDREX_VIDEO_ADD_FAILED = 25,
    LUDREX_AUDIO_ADD_FAILED = 26,
    LUDREX_VIDEO_LOST = 29,
    LUDREX_AUDIO_LOST = 30,
    LUDREX_VIDEO_BACK = 31, /* event only */
    LUDREX_AUDIO_BACK = 32, /* event only */
    LUDREX_STREAM_ERROR = 33,
    LUDREX_RUN_FAILED = 34,
};

typedef struct LudrexInstance LudrexInstance;

LudrexInstance *CreateLudrex(LudrexDataCallback video, LudrexDataCallback audio, LudrexLevelCallback level,
                             LudrexEventCallback event, intptr_t user_value);
/* callback: a LudrexCallbackObject (C++ below). */
LudrexInstance *CreateLudrexEx(void *callback);
void DestroyLudrex(LudrexInstance *instance);
void GetCapDevCount(LudrexInstance *instance, uint8_t kind, int32_t *count);
void GetCapDevName(LudrexInstance *instance, uint8_t kind, int32_t index, char *name);
uint8_t SelectCapDev(LudrexInstance *instance, int32_t video_index, int32_t audio_index);
uint8_t SetPreview(LudrexInstance *instance, ZvWindow *parent, int32_t width, int32_t height);
uint8_t ShowPreview(LudrexInstance *instance, uint8_t show);
void PreviewResize(LudrexInstance *instance, int32_t width, int32_t height);
uint8_t GetVideoCapDevProperty(LudrexInstance *instance, int32_t *width, int32_t *height, int32_t *fps);
uint8_t SetVideoCapDevProperty(LudrexInstance *instance, int32_t width, int32_t height, int32_t fps);
uint8_t GetAudioCapDevProperty(LudrexInstance *instance, int16_t *channels, int32_t *samples_per_sec,
                               int16_t *bits);
uint8_t SetAudioCapDevProperty(LudrexInstance *instance, int16_t channels, int32_t samples_per_sec,
                               int16_t bits);
uint8_t ShowDevPropertyPage(LudrexInstance *instance, uint8_t kind, int32_t index, ZvWindow *owner);
int32_t GetCurAudCapDevVolume(LudrexInstance *instance, int32_t *volume);
void SetCurAudCapDevVolume(LudrexInstance *instance, int32_t volume);
uint8_t Run(LudrexInstance *instance);
void Stop(LudrexInstance *instance);
void Snap(LudrexInstance *instance);
uint8_t Reset(LudrexInstance *instance);
uint8_t AVGetLastError(LudrexInstance *instance);

#ifdef __cplusplus
}

/* The callback object of CreateLudrexEx: its first three virtual methods, in this order, receive
 * video frames, audio buffers and level values directly on the streaming threads. */
class LudrexCallbackObject {
public:
    virtual void OnVideo(const uint8_t *data, int32_t length, uint32_t start_low, uint32_t start_high,
                         intptr_t user_value) = 0;
    virtual void OnAudio(const uint8_t *data, int32_t length, uint32_t start_low, uint32_t start_high,
                         intptr_t user_value) = 0;
    virtual void OnLevel(int32_t value) = 0;

protected:
    ~LudrexCallbackObject() = default;
};
#endif

#endif
