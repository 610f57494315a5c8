/* The render library's interface (libPavimo.so): one declaration for the library and the client.
 *
 * Video frames are 24-bit RGB: blue, green, red per pixel, bottom-up rows, unpadded, of the size
 * given to InitVideo. A window is the host's ZvWindow; frames are drawn through its present, on the
 * handle's worker thread with no lock of the library held: present may call the handle's exports
 * (all but DestroyVideoHandle) or wait for a thread that does. Every export does nothing (result 0)
 * for a null handle. */
#ifndef ZV_RENDER_PAVIMO_H
#define ZV_RENDER_PAVIMO_H

#include <stdint.h>

#include "platform/ZvWindow.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PavimoVideo PavimoVideo;
typedef struct PavimoAudio PavimoAudio;
typedef struct PavimoVolume PavimoVolume;

/* Buffers at the device at once; later buffers are dropped. */
#define PAVIMO_MAX_AUDIO_BUFFERS 11

PavimoVideo *CreateVideoHandle(void);
void DestroyVideoHandle(PavimoVideo *handle);
int32_t InitVideo(PavimoVideo *handle, int32_t width, int32_t height);
int32_t SetWindow(PavimoVideo *handle, ZvWindow *window, int32_t x, int32_t y, int32_t width, int32_t height);
void VRenderResize(PavimoVideo *handle, int32_t width, int32_t height);
void VShowWindow(PavimoVideo *handle);
void VHideWindow(PavimoVideo *handle);
int32_t VideoStart(PavimoVideo *handle);
void ShowVideo(PavimoVideo *handle, const uint8_t *frame);
/* The next drawn frame is saved to path as a bitmap file. */
void VideoSnap(PavimoVideo *handle, const char *path);

PavimoAudio *CreateAudioHandle(void);
void DestroyAudioHandle(PavimoAudio *handle);
uint8_t InitAudio(PavimoAudio *handle, int32_t channels, int32_t samples_per_sec, int32_t bits);
uint8_t AudioStart(PavimoAudio *handle);
void PlayAudio(PavimoAudio *handle, const uint8_t *data, int32_t length);
void AudioAddStream(void);
void AudioRemoveStream(void);

/* minimum and maximum are left alone when the speakers' volume control cannot be found. */
PavimoVolume *CreateVolumeCtrlHandle(uint32_t *minimum, uint32_t *maximum);
void DestroyVolCtrlHandle(PavimoVolume *handle);
void SetAudioVolume(PavimoVolume *handle, uint32_t value);
void GetAudioVolume(PavimoVolume *handle, uint32_t *value);

#ifdef __cplusplus
}
#endif

#endif
