// libMivane.so: the volume and mute of the sound server's default sink and source (PulseAudio, or
// PipeWire's Pulse service); where no server answers at all, the default card's ALSA mixer.
//
// Each call opens its own connection and closes it again: nothing is kept between calls, so a server
// restarted meanwhile, or a default device changed, is simply seen at the next call.
#include "components/Mivane.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <string>

namespace {

// A server that accepts the connection but never answers must not freeze the caller's window.
constexpr pa_usec_t kServerTimeoutUs = 1000 * 1000;

// The two lines a caller can address. ToLine maps the exported line numbers onto them.
enum class Line { Playback, Recording };

// Any number other than zv::kMivanePlayback or zv::kMivaneRecording returns false and leaves out
// untouched. Dispatch then returns R{} (0) without opening a server connection or a mixer.
bool ToLine(int32_t line, Line &out) {
    if (line == zv::kMivanePlayback)
        out = Line::Playback;
    else if (line == zv::kMivaneRecording)
        out = Line::Recording;
    else
        return false;
    return true;
}

// Percent as the desktop's own volume controls show it (PA_VOLUME_NORM is 100 %); amplified volumes
// read as 100.
int32_t ServerToPercent(pa_volume_t v) {
    // Rounds to the nearest percent in 64 bits, so the product by 100 cannot overflow. For
    // example, PA_VOLUME_NORM / 2 gives (50·NORM + NORM/2) / NORM = 50. A volume of 1.5·NORM
    // computes 150 and is clamped to 100.
    const uint64_t p = (uint64_t{v} * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM;
    return static_cast<int32_t>(std::min<uint64_t>(p, 100));
}
// Inverse of ServerToPercent, also rounded to nearest. Callers pass 0..100 (SetVolume clamps
// first), so the result never exceeds PA_VOLUME_NORM. For example, 100 gives exactly
// PA_VOLUME_NORM.
pa_volume_t PercentToServer(int32_t percent) {
    return static_cast<pa_volume_t>((uint64_t(percent) * PA_VOLUME_NORM + 50) / 100);
}

// A snapshot of one default sink or source as OnInfo fills it. found stays false when the server
// sent no entry. The set calls address the device by name, so a change goes to the device that was
// read.
struct Endpoint {
    bool found = false;
    std::string name;
    pa_cvolume volume{};
    bool mute = false;
};

// One connection to the sound server. The constructor blocks until the context is ready, fails, or
// the one-second timer fires, and state() tells which. Read, SetVolume and SetMute each queue one
// request and wait for its callback with the loop locked. They are meant to be used only when
// state() is Ready.
class PulseSession {
public:
    enum class State { Ready, NoServer, Stuck };

    PulseSession() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return;
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return;
        }
        // The lock is taken before the context exists, so the loop thread cannot run a callback
        // before the state callback and timer are in place. pa_threaded_mainloop_wait releases the
        // lock while it sleeps.
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Zavira");
        if (context_) {
            pa_context_set_state_callback(context_, &PulseSession::OnContextState, this);
            // no autospawn: a desktop without a server gets the card's mixer instead
            if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
                // A single timer serves the whole session. Once it fires, timed_out_ stays true,
                // so later requests in Run also give up instead of waiting again.
                timer_ =
                    pa_context_rttime_new(context_, pa_rtclock_now() + kServerTimeoutUs, &OnTimeout, this);
                for (;;) {
                    const pa_context_state_t s = pa_context_get_state(context_);
                    if (s == PA_CONTEXT_READY) {
                        state_ = State::Ready;
                        break;
                    }
                    // A failed or terminated context leaves state_ at NoServer, which lets
                    // Dispatch fall back to the card mixer. Only the timeout produces Stuck.
                    if (!PA_CONTEXT_IS_GOOD(s)) break;
                    if (timed_out_) {
                        state_ = State::Stuck;
                        break;
                    }
                    // Woken by OnContextState or OnTimeout, after which the loop re-reads the
                    // context state.
                    pa_threaded_mainloop_wait(loop_);
                }
            }
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    // The timer is freed and the state callback cleared under the lock before disconnecting, so no
    // callback reaches this object while it is torn down. The loop is stopped only after
    // unlocking, as pa_threaded_mainloop_stop must not be called with the lock held.
    ~PulseSession() {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (timer_) pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    PulseSession(const PulseSession &) = delete;
    PulseSession &operator=(const PulseSession &) = delete;

    State state() const { return state_; }

    // Asks for the server's current default sink or source by its special name. If the request
    // could not start, failed or timed out, e comes back with found false. request may live on
    // this stack frame because Run does not return before the operation ends or is cancelled.
    Endpoint Read(Line line) {
        Endpoint e;
        InfoRequest request{this, &e};
        Locked([&] {
            Run(line == Line::Playback
                    ? pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", &OnInfo<pa_sink_info>,
                                                       &request)
                    : pa_context_get_source_info_by_name(context_, "@DEFAULT_SOURCE@",
                                                         &OnInfo<pa_source_info>, &request));
        });
        return e;
    }

    // e must come from Read on this same session. The result is the server's success flag, and is
    // false also on timeout or when the request could not be queued.
    bool SetVolume(Line line, const Endpoint &e, const pa_cvolume &volume) {
        return Change([&](SuccessRequest *r) {
            return line == Line::Playback
                       ? pa_context_set_sink_volume_by_name(context_, e.name.c_str(), &volume, &OnSuccess, r)
                       : pa_context_set_source_volume_by_name(context_, e.name.c_str(), &volume, &OnSuccess,
                                                              r);
        });
    }

    bool SetMute(Line line, const Endpoint &e, bool mute) {
        return Change([&](SuccessRequest *r) {
            return line == Line::Playback
                       ? pa_context_set_sink_mute_by_name(context_, e.name.c_str(), mute, &OnSuccess, r)
                       : pa_context_set_source_mute_by_name(context_, e.name.c_str(), mute, &OnSuccess, r);
        });
    }

private:
    struct InfoRequest {
        PulseSession *session;
        Endpoint *out;
    };
    struct SuccessRequest {
        PulseSession *session;
        bool success = false;
    };

    // Run needs the loop lock held, because pa_threaded_mainloop_wait unlocks and relocks it.
    template <class F>
    void Locked(F f) {
        pa_threaded_mainloop_lock(loop_);
        f();
        pa_threaded_mainloop_unlock(loop_);
    }

    // start receives the SuccessRequest to pass as callback data and returns the pa_operation.
    // success stays false unless OnSuccess reports success.
    template <class Start>
    bool Change(Start start) {
        SuccessRequest request{this};
        Locked([&] { Run(start(&request)); });
        return request.success;
    }

    // Waits, with the loop locked, until op ends, the connection fails or the time is up.
    bool Run(pa_operation *op) {
        // A null operation means the request could not be queued.
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !timed_out_ &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        // Cancelling keeps a late callback from writing into a request on the caller's stack after
        // the caller has returned.
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    // Only wakes the waiters; each waiter reads the context state itself.
    static void OnContextState(pa_context *, void *self) {
        pa_threaded_mainloop_signal(static_cast<PulseSession *>(self)->loop_, 0);
    }
    static void OnTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self) {
        auto *s = static_cast<PulseSession *>(self);
        s->timed_out_ = true;
        pa_threaded_mainloop_signal(s->loop_, 0);
    }
    template <class Info>
    static void OnInfo(pa_context *, const Info *info, int eol, void *userdata) {
        auto *r = static_cast<InfoRequest *>(userdata);
        // The info callback runs once per entry and once more with eol set. Only a real entry
        // fills out, but every call signals so that Run rechecks the operation state.
        if (eol == 0 && info) {
            r->out->found = true;
            r->out->name = info->name ? info->name : "";
            r->out->volume = info->volume;
            r->out->mute = info->mute != 0;
        }
        pa_threaded_mainloop_signal(r->session->loop_, 0);
    }
    static void OnSuccess(pa_context *, int success, void *userdata) {
        auto *r = static_cast<SuccessRequest *>(userdata);
        r->success = success != 0;
        pa_threaded_mainloop_signal(r->session->loop_, 0);
    }

    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_time_event *timer_ = nullptr;
    bool timed_out_ = false;  // guarded by the loop's lock
    State state_ = State::NoServer;
};

// The default card's mixer, without a sound server in front of it.
class CardMixer {
public:
    // Any failure in opening, attaching "default", registering or loading leaves mixer_ null. Find
    // then returns nullptr, and every Card* function reports failure.
    CardMixer() {
        if (snd_mixer_open(&mixer_, 0) < 0) {
            mixer_ = nullptr;
            return;
        }
        if (snd_mixer_attach(mixer_, "default") < 0 ||
            snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 || snd_mixer_load(mixer_) < 0) {
            snd_mixer_close(mixer_);
            mixer_ = nullptr;
        }
    }
    ~CardMixer() {
        if (mixer_) snd_mixer_close(mixer_);
    }
    CardMixer(const CardMixer &) = delete;
    CardMixer &operator=(const CardMixer &) = delete;

    // The first of the line's usual elements that has a volume (or a switch) in the line's direction.
    snd_mixer_elem_t *Find(Line line, bool want_switch) const {
        if (!mixer_) return nullptr;
        // Names are tried in this order, index 0 only. A playback volume lookup takes Master when
        // it has a playback volume, otherwise PCM.
        static const char *const kPlayback[] = {"Master", "PCM"};
        static const char *const kRecording[] = {"Capture", "Mic"};
        snd_mixer_selem_id_t *id = nullptr;
        if (snd_mixer_selem_id_malloc(&id) < 0) return nullptr;
        snd_mixer_elem_t *found = nullptr;
        for (const char *name : line == Line::Playback ? kPlayback : kRecording) {
            snd_mixer_selem_id_set_name(id, name);
            snd_mixer_selem_id_set_index(id, 0);
            snd_mixer_elem_t *e = snd_mixer_find_selem(mixer_, id);
            if (!e) continue;
            const bool fits = line == Line::Playback ? (want_switch ? snd_mixer_selem_has_playback_switch(e)
                                                                    : snd_mixer_selem_has_playback_volume(e))
                                                     : (want_switch ? snd_mixer_selem_has_capture_switch(e)
                                                                    : snd_mixer_selem_has_capture_volume(e));
            if (fits) {
                found = e;
                break;
            }
        }
        snd_mixer_selem_id_free(id);
        return found;
    }

private:
    snd_mixer_t *mixer_ = nullptr;
};

// Reads the front-left channel only and maps min..max linearly onto 0..100, rounded. For range
// 0..87 and v = 44, the result is (4400 + 43) / 87 = 51. A range with max <= min is rejected
// before the division.
bool CardGetVolume(Line line, int32_t &percent) {
    CardMixer m;
    snd_mixer_elem_t *e = m.Find(line, false);
    if (!e) return false;
    const bool play = line == Line::Playback;
    long min = 0, max = 0, v = 0;
    if ((play ? snd_mixer_selem_get_playback_volume_range(e, &min, &max)
              : snd_mixer_selem_get_capture_volume_range(e, &min, &max)) < 0 ||
        max <= min)
        return false;
    if ((play ? snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v)
              : snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v)) < 0)
        return false;
    percent = static_cast<int32_t>(((std::clamp(v, min, max) - min) * 100 + (max - min) / 2) / (max - min));
    return true;
}

bool CardSetVolume(Line line, int32_t percent) {
    CardMixer m;
    snd_mixer_elem_t *e = m.Find(line, false);
    if (!e) return false;
    const bool play = line == Line::Playback;
    long min = 0, max = 0;
    if ((play ? snd_mixer_selem_get_playback_volume_range(e, &min, &max)
              : snd_mixer_selem_get_capture_volume_range(e, &min, &max)) < 0 ||
        max <= min)
        return false;
    // Inverse of CardGetVolume's mapping, rounded, and applied to every channel. For percent 51
    // over 0..87, v = (51·87 + 50) / 100 = 44.
    const long v = min + (percent * (max - min) + 50) / 100;
    return (play ? snd_mixer_selem_set_playback_volume_all(e, v)
                 : snd_mixer_selem_set_capture_volume_all(e, v)) >= 0;
}

// A mixer switch is on while the sound passes.
bool CardGetMute(Line line, bool &mute) {
    CardMixer m;
    snd_mixer_elem_t *e = m.Find(line, true);
    if (!e) return false;
    // on starts at 1, but it is used only after the switch read succeeds.
    int on = 1;
    if ((line == Line::Playback ? snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on)
                                : snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on)) < 0)
        return false;
    mute = on == 0;
    return true;
}

bool CardSetMute(Line line, bool mute) {
    CardMixer m;
    snd_mixer_elem_t *e = m.Find(line, true);
    if (!e) return false;
    // The switch is set to the opposite of mute on every channel.
    return (line == Line::Playback ? snd_mixer_selem_set_playback_switch_all(e, !mute)
                                   : snd_mixer_selem_set_capture_switch_all(e, !mute)) >= 0;
}

// Runs on_server against a reachable sound server, on_card only where there is none: behind a server
// that does not answer, the card's "default" device usually leads to that same server.
template <class R, class OnServer, class OnCard>
R Dispatch(int32_t line_number, OnServer on_server, OnCard on_card) {
    try {
        Line line;
        if (!ToLine(line_number, line)) return R{};
        {
            // The session is scoped to this block, so its connection and loop thread are gone
            // before the card mixer is opened.
            PulseSession pulse;
            if (pulse.state() == PulseSession::State::Ready) return on_server(pulse, line);
            if (pulse.state() == PulseSession::State::Stuck) return R{};
        }
        return on_card(line);
    } catch (...) {
        // No exception crosses into the C caller; failure reads as 0.
        return R{};
    }
}

}  // namespace

int32_t GetVolume(int32_t line) {
    return Dispatch<int32_t>(
        line,
        [](PulseSession &s, Line l) {
            const Endpoint e = s.Read(l);
            // Uses the loudest channel, so an unbalanced device reports its higher side.
            return e.found ? ServerToPercent(pa_cvolume_max(&e.volume)) : 0;
        },
        [](Line l) {
            int32_t percent = 0;
            return CardGetVolume(l, percent) ? percent : 0;
        });
}

uint8_t SetVolume(int32_t line, int32_t volume) {
    // Clamped once for both paths: 150 becomes 100 and −5 becomes 0.
    const int32_t percent = std::clamp(volume, 0, zv::kMivaneMaxVolume);
    return Dispatch<uint8_t>(
        line,
        [percent](PulseSession &s, Line l) -> uint8_t {
            const Endpoint e = s.Read(l);
            // Nothing is changed unless a default device was found with a valid channel volume.
            if (!e.found || !pa_cvolume_valid(&e.volume)) return 0;
            pa_cvolume v = e.volume;
            // pa_cvolume_scale makes the loudest channel equal the target and scales the others in
            // proportion. For example, left 100 % and right 50 % set to 40 become left 40 % and
            // right 20 %.
            pa_cvolume_scale(&v, PercentToServer(percent));  // keeps the balance between channels
            return s.SetVolume(l, e, v);
        },
        [percent](Line l) -> uint8_t { return CardSetVolume(l, percent); });
}

uint8_t SetMute(int32_t line, uint8_t mute) {
    return Dispatch<uint8_t>(
        line,
        [mute](PulseSession &s, Line l) -> uint8_t {
            const Endpoint e = s.Read(l);
            // The device must be found first, because the set call addresses it by the name Read
            // returned.
            return e.found && s.SetMute(l, e, mute != 0);
        },
        [mute](Line l) -> uint8_t { return CardSetMute(l, mute != 0); });
}

uint8_t GetMute(int32_t line) {
    return Dispatch<uint8_t>(
        line, [](PulseSession &s, Line l) -> uint8_t { return s.Read(l).mute; },
        [](Line l) -> uint8_t {
            bool mute = false;
            // Returns 1 only when the switch was read and is off.
            return CardGetMute(l, mute) && mute;
        });
}
