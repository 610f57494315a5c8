/* A window handle that crosses library boundaries: a library calls its host window through these
 * function pointers without linking to the host's toolkit. Members may be added after the three
 * below, never before. */
#ifndef ZV_PLATFORM_ZVWINDOW_H
#define ZV_PLATFORM_ZVWINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZvWindow ZvWindow;
struct ZvWindow {
    /* runs msg on the window's thread and returns after it was handled */
    intptr_t (*send)(ZvWindow *self, uint32_t msg, uintptr_t wparam, intptr_t lparam);
    /* queues msg for the window's thread; non-zero when queued */
    int32_t (*post)(ZvWindow *self, uint32_t msg, uintptr_t wparam, intptr_t lparam);
    /* draws a 24-bit RGB picture (bottom-up rows, unpadded) scaled into x, y, w, h of the window */
    void (*present)(ZvWindow *self, const uint8_t *rgb, int32_t width, int32_t height, int32_t x, int32_t y,
                    int32_t w, int32_t h);
};

#ifdef __cplusplus
}
#endif

#endif
