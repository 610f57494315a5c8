/*
 * Plays a sound file on a detached thread through a GStreamer playbin, so the caller never waits.
 * The thread sets up GStreamer if needed, plays the file's URI, waits for the end or an error,
 * then stops and releases the pipeline; a missing element or URI ends the thread silently.
 */
#include "client/room/ui/SoundFile.h"

#include <gst/gst.h>

#include <thread>

namespace zv {

void PlaySoundFile(const std::string &path) {
    // The path is captured by value because the thread can outlive the caller's string.
    std::thread([path] {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        GstElement *play = gst_element_factory_make("playbin", nullptr);
        if (!play) return;
        gchar *uri = gst_filename_to_uri(path.c_str(), nullptr);
        if (!uri) {
            gst_object_unref(play);
            return;
        }
        g_object_set(play, "uri", uri, nullptr);
        g_free(uri);
        // no video window for a sound, ever
        if (GstElement *fake = gst_element_factory_make("fakesink", nullptr))
            g_object_set(play, "video-sink", fake, nullptr);
        if (gst_element_set_state(play, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
            GstBus *bus = gst_element_get_bus(play);
            // the sounds last a few seconds: a stuck device is given up on
            if (GstMessage *m = gst_bus_timed_pop_filtered(
                    bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))
                gst_message_unref(m);
            gst_object_unref(bus);
        }
        // This is reached even when PLAYING failed, so the pipeline is always stopped before it is
        // released.
        gst_element_set_state(play, GST_STATE_NULL);
        gst_object_unref(play);
    }).detach();
}

}  // namespace zv
