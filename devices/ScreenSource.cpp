/*
 * Lists the X11 screen and its shareable top-level windows as video devices, and builds the
 * GStreamer ximagesrc chain that captures one of them. ScreenDevices opens the display under a
 * shared mutex with a silent X error handler. It adds one whole-screen entry whose display name is
 * kPrefix plus the DISPLAY value, then one entry per viewable, titled window with kWindowTag and
 * its hex id appended. CreateScreenElement parses that name back: DisplayOf takes the text between
 * prefix and tag, and WindowOf takes the hex id after the tag, or 0 when there is none.
 * AddScreenSource links source, rate caps, Lanczos scaler, converter and BGR caps into the
 * caller's bin.
 */
#include "devices/ScreenSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace zv::av {
namespace {

// Every screen entry's display name starts with this. IsScreenDevice tests only this prefix, and
// DisplayOf strips it by its length.
constexpr const char *kPrefix = "screen:x11:";
constexpr const char *kWindowTag = ":window:";
// The check runs before each window is looked at, and the whole-screen entry counts toward it, so
// at most 17 entries result: the screen plus 16 windows.
constexpr size_t kMaxWindows = 16;
// Shareable leaves out windows narrower or shorter than this many pixels.
constexpr int kMinWindowSide = 32;

// Xlib's own handler ends the process; a window that closes while it is looked at must not.
std::mutex g_x_mutex;
// Returning without acting lets the failing call simply fail. For example, XGetWindowAttributes
// then returns 0, which Shareable already treats as "skip this window".
int IgnoreXError(Display *, XErrorEvent *) { return 0; }

// Either marker is enough: XDG_SESSION_TYPE exactly "wayland", or a non-empty WAYLAND_DISPLAY. In
// either case ScreenDevices offers nothing.
bool WaylandSession() {
    const char *type = std::getenv("XDG_SESSION_TYPE");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (type && std::strcmp(type, "wayland") == 0) || (wayland && *wayland);
}

// Prefers the UTF-8 _NET_WM_NAME, read up to 256 32-bit units (1024 bytes). Only when that yields
// nothing does it fall back to WM_NAME through XFetchName. An empty result makes ScreenDevices
// skip the window.
std::string WindowTitle(Display *display, Window window) {
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == utf8 && format == 8)
        title.assign(reinterpret_cast<const char *>(data), count);
    if (data) XFree(data);
    if (title.empty()) {
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name) title = name;
        if (name) XFree(name);
    }
    return title;
}

// A window qualifies only if it is viewable (mapped, with mapped ancestors), is InputOutput rather
// than InputOnly, and is at least kMinWindowSide on both sides. A failed attribute query counts as
// not shareable.
bool Shareable(Display *display, Window window) {
    XWindowAttributes a;
    return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable &&
           a.c_class == InputOutput && a.width >= kMinWindowSide && a.height >= kMinWindowSide;
}

// The windows a window manager lists as its clients, else (no manager) the root's mapped children.
std::vector<Window> TopLevelWindows(Display *display) {
    std::vector<Window> windows;
    const Window root = DefaultRootWindow(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // Reads up to 4096 ids. Xlib returns format-32 items as unsigned long, so the buffer is read
    // as unsigned long, not as 32-bit values.
    if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32) {
        const auto *list = reinterpret_cast<const unsigned long *>(data);
        windows.assign(list, list + count);
    }
    if (data) XFree(data);
    // A missing or empty client list falls through to XQueryTree, which returns the root's
    // children bottom to top. Shareable later drops the unmapped ones.
    if (!windows.empty()) return windows;
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, root, &root_return, &parent, &children, &n) && children)
        windows.assign(children, children + n);
    if (children) XFree(children);
    return windows;
}

std::string DisplayOf(const Device &device) {
    // Callers check IsScreenDevice first. For example, "screen:x11::0:window:3a00007" becomes
    // ":0:window:3a00007", which is cut at the tag to ":0".
    std::string rest = device.display_name().substr(std::strlen(kPrefix));
    const size_t tag = rest.find(kWindowTag);
    return tag == std::string::npos ? rest : rest.substr(0, tag);
}

// Parses the hex after the first tag; for example, ":window:3a00007" gives 0x3a00007. With no tag
// it gives 0, which CreateScreenElement treats as the whole screen.
unsigned long WindowOf(const Device &device) {
    const std::string &name = device.display_name();
    const size_t tag = name.find(kWindowTag);
    return tag == std::string::npos ? 0
                                    : std::strtoul(name.c_str() + tag + std::strlen(kWindowTag), nullptr, 16);
}

}  // namespace

// Returns an empty list when DISPLAY is unset or empty, in a Wayland session, when GStreamer
// cannot start, or when the ximagesrc factory is missing. The factory is only probed and then
// released.
std::vector<DevicePtr> ScreenDevices() {
    std::vector<DevicePtr> list;
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name || WaylandSession() || !InitGStreamer()) return list;
    if (GstElementFactory *factory = gst_element_factory_find("ximagesrc"))
        gst_object_unref(factory);
    else
        return list;
    // The error handler is process-wide, so two enumerations must not install and restore it over
    // one another.
    std::lock_guard lock(g_x_mutex);
    Display *display = XOpenDisplay(name);
    if (!display) return list;
    // The previous handler is restored only after XSync, so errors still queued from the loop
    // reach IgnoreXError rather than the old handler.
    auto *previous = XSetErrorHandler(IgnoreXError);
    const std::string base = std::string(kPrefix) + name;
    // The whole-screen entry comes first and is always present once the display has opened.
    list.push_back(std::make_shared<Device>(DeviceKind::Video, kScreenShareName, base, nullptr, false));
    for (Window window : TopLevelWindows(display)) {
        if (list.size() > kMaxWindows) break;
        if (!Shareable(display, window)) continue;
        const std::string title = WindowTitle(display, window);
        if (title.empty()) continue;
        char id[32];
        // Lowercase hex without "0x"; WindowOf reads it back in base 16.
        std::snprintf(id, sizeof id, "%lx", window);
        list.push_back(std::make_shared<Device>(DeviceKind::Video,
                                                std::string(kScreenShareName) + " - " + title,
                                                base + kWindowTag + id, nullptr, false));
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return list;
}

// rfind at position 0 matches only at the start of the name, so this is a pure prefix test.
bool IsScreenDevice(const Device &device) { return device.display_name().rfind(kPrefix, 0) == 0; }

// Returns a floating element with the pointer drawn and damage tracking off. A window entry also
// sets xid so only that window is captured; id 0 leaves the full screen.
GstElement *CreateScreenElement(const Device &device) {
    if (!IsScreenDevice(device) || !InitGStreamer()) return nullptr;
    GstElement *e = gst_element_factory_make("ximagesrc", nullptr);
    if (!e) return nullptr;
    // Damage tracking only pays off when little changes; a shared game or video changes everywhere.
    g_object_set(e, "display-name", DisplayOf(device).c_str(), "show-pointer", TRUE, "use-damage", FALSE,
                 nullptr);
    if (const unsigned long xid = WindowOf(device))
        g_object_set(e, "xid", static_cast<guint64>(xid), nullptr);
    return e;
}

GstElement *AddScreenSource(GstBin *bin, const Device &device, int width, int height,
                            int64_t frame_time_100ns, GstElement **source) {
    // All five elements are created before any check. If one is missing, every element that was
    // made is sunk and unreffed, and null is returned.
    GstElement *src = CreateScreenElement(device);
    GstElement *rate = gst_element_factory_make("capsfilter", nullptr);
    GstElement *scale = gst_element_factory_make("videoscale", nullptr);
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    if (source) *source = src;
    GstElement *all[] = {src, rate, scale, convert, filter};
    for (GstElement *e : all)
        if (!e) {
            for (GstElement *f : all)
                if (f) gst_object_unref(gst_object_ref_sink(f));
            return nullptr;
        }
    // The screen is grabbed only as often as the room sends, not at the source's own rate.
    const bool has_rate = frame_time_100ns > 0 && frame_time_100ns <= G_MAXINT;
    GstCaps *grab = gst_caps_new_empty_simple("video/x-raw");
    if (has_rate)
        gst_caps_set_simple(grab, "framerate", GST_TYPE_FRACTION, 10000000,
                            static_cast<int>(frame_time_100ns), nullptr);
    g_object_set(rate, "caps", grab, nullptr);
    gst_caps_unref(grab);
    // Text and edges of a screen shrunk many times must stay readable: Lanczos, with black bands
    // where the screen's shape differs from the room's picture.
    gst_util_set_object_arg(G_OBJECT(scale), "method", "lanczos");
    g_object_set(scale, "add-borders", TRUE, nullptr);
    // The final caps fix BGR, the requested size and square pixels, so with add-borders the scaler
    // letterboxes instead of stretching.
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                                        width, "height", G_TYPE_INT, height, "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, nullptr);
    if (has_rate)
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 10000000,
                            static_cast<int>(frame_time_100ns), nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // The bin takes over the floating refs. If linking fails, the elements stay in the bin and
    // null is returned; on success the caller links on from the filter.
    for (GstElement *e : all) gst_bin_add(bin, e);
    return gst_element_link_many(src, rate, scale, convert, filter, nullptr) ? filter : nullptr;
}

}  // namespace zv::av
