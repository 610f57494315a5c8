// The screen as a video device: "屏幕共享" (the whole screen) and one entry per top-level window,
// listed after the cameras. On X11 they capture through ximagesrc with the pointer drawn. Where no
// capture works (no X display, a Wayland session, no ximagesrc) there are no entries at all.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "devices/AvDevices.h"

namespace zv::av {

// Name of the whole-screen entry; a window's entry is this, " - " and the window's title.
inline constexpr const char *kScreenShareName = "屏幕共享";

// The whole screen first, then the windows in the window system's stacking order.
std::vector<DevicePtr> ScreenDevices();

bool IsScreenDevice(const Device &device);

// The capture element of a screen entry (floating ref), null when it cannot be made.
GstElement *CreateScreenElement(const Device &device);

// ximagesrc at the rate ! sharp (Lanczos) scale into width x height, borders kept for the aspect
// ! BGR; same contract as AddVideoSource.
GstElement *AddScreenSource(GstBin *bin, const Device &device, int width, int height,
                            int64_t frame_time_100ns, GstElement **source);

}  // namespace zv::av
