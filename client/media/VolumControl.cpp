/*
 * Reads and sets playback and recording volumes and mutes by one of two routes. The library route
 * forwards each call to an export resolved from a reference-counted shared library and turns any
 * exception into 0 or false. The mixer route opens a fresh TMixerDevice through the injected
 * opener for every call (WithMixer), picks the first usable element from a per-line fallback
 * table, and scales between the card's raw range and 0..65535. AlsaMixer implements TMixerDevice
 * with ALSA simple elements on the card found by counting. ChooseVolumeRoute picks the library
 * whenever it loaded.
 */
#include "client/media/VolumControl.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <span>

namespace zv {

namespace {

using Direction = TMixerDevice::Direction;

// A simple-element name and direction; each table lists its candidates in order of preference.
struct Control {
    const char *element;
    Direction direction;
};

// The speakers follow the card's master control, PCM where it has none. The microphone line is the
// microphone mixed into the output, or its recording control on cards without that path.
constexpr Control kSpeakers[] = {{"Master", TMixerDevice::Playback}, {"PCM", TMixerDevice::Playback}};
// The playback "Mic" element is tried first; the capture one is used only when the card has no
// playback volume for it.
constexpr Control kMicrophone[] = {{"Mic", TMixerDevice::Playback}, {"Mic", TMixerDevice::Capture}};
constexpr Control kWaveOut[] = {{"PCM", TMixerDevice::Playback}};
constexpr Control kSynthesizer[] = {{"Synth", TMixerDevice::Playback}};
constexpr Control kWaveIn[] = {{"Capture", TMixerDevice::Capture}};

// Recording is on the second mixer device, as the room has always asked for it.
constexpr int kRecordDevice = 1;
// All the numbered lines live on the first card.
constexpr int kLineDevice = 0;

// An unknown line gives an empty span, which every caller treats as nothing to do.
std::span<const Control> LineControls(int32_t line) {
    switch (line) {
        case mlSpeakers: return kSpeakers;
        case mlMicrophone: return kMicrophone;
        case mlWaveOut: return kWaveOut;
        case mlSynthesizer: return kSynthesizer;
        default: return {};
    }
}

// The value is clamped to [min, max] and rounded to the nearest step, e.g. range 0..31 with value
// 16 gives (16*65535 + 15) / 31 = 33825. Callers ensure max > min, because span is a divisor.
uint32_t ToWide(long value, long min, long max) {
    const long long span = static_cast<long long>(max) - min;
    const long long v = std::clamp(value, min, max) - static_cast<long long>(min);
    return static_cast<uint32_t>((v * kMixerMaxVolume + span / 2) / span);
}

// This is the inverse of ToWide, rounded the same way: 33825 on 0..31 gives (33825*31 + 32767) /
// 65535 = 16. Values above 65535 are capped first.
long FromWide(uint32_t value, long min, long max) {
    const long long span = static_cast<long long>(max) - min;
    const long long v = std::min(value, kMixerMaxVolume);
    return static_cast<long>(min + (v * span + kMixerMaxVolume / 2) / kMixerMaxVolume);
}

// The first control that has a volume range decides the result; when its range is empty or its
// read fails, later controls are not tried.
std::optional<uint32_t> ReadVolume(TMixerDevice &m, std::span<const Control> controls) {
    for (const Control &c : controls) {
        long min = 0, max = 0, value = 0;
        if (!m.VolumeRange(c.element, c.direction, min, max)) continue;
        if (max <= min || !m.GetVolume(c.element, c.direction, value)) return std::nullopt;
        return ToWide(value, min, max);
    }
    return std::nullopt;
}

// This chooses the same control as ReadVolume. A degenerate range writes nothing and still ends
// the search.
void WriteVolume(TMixerDevice &m, std::span<const Control> controls, uint32_t value) {
    for (const Control &c : controls) {
        long min = 0, max = 0;
        if (!m.VolumeRange(c.element, c.direction, min, max)) continue;
        if (max > min) m.SetVolume(c.element, c.direction, FromWide(value, min, max));
        return;
    }
}

// The first of the controls that has a switch.
const Control *SwitchOf(TMixerDevice &m, std::span<const Control> controls, bool &on) {
    // The returned pointer is into the static table, and on holds that control's switch state;
    // when nothing matches, on is left unchanged.
    for (const Control &c : controls)
        if (m.GetSwitch(c.element, c.direction, on)) return &c;
    return nullptr;
}

// Owns the opened mixer handle and closes it on destruction.
class AlsaMixer : public TMixerDevice {
public:
    explicit AlsaMixer(snd_mixer_t *mixer) : mixer_(mixer) {}
    ~AlsaMixer() override { snd_mixer_close(mixer_); }

    bool VolumeRange(const std::string &element, Direction d, long &min, long &max) override {
        snd_mixer_elem_t *e = Find(element);
        if (!e) return false;
        if (d == Playback)
            return snd_mixer_selem_has_playback_volume(e) &&
                   snd_mixer_selem_get_playback_volume_range(e, &min, &max) >= 0;
        return snd_mixer_selem_has_capture_volume(e) &&
               snd_mixer_selem_get_capture_volume_range(e, &min, &max) >= 0;
    }
    bool GetVolume(const std::string &element, Direction d, long &value) override {
        snd_mixer_elem_t *e = Find(element);
        if (!e) return false;
        // Only the front-left channel is read, while SetVolume writes all channels.
        return (d == Playback
                    ? snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value)
                    : snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value)) >= 0;
    }
    bool SetVolume(const std::string &element, Direction d, long value) override {
        snd_mixer_elem_t *e = Find(element);
        if (!e) return false;
        return (d == Playback ? snd_mixer_selem_set_playback_volume_all(e, value)
                              : snd_mixer_selem_set_capture_volume_all(e, value)) >= 0;
    }
    bool GetSwitch(const std::string &element, Direction d, bool &on) override {
        snd_mixer_elem_t *e = Find(element);
        if (!e ||
            !(d == Playback ? snd_mixer_selem_has_playback_switch(e) : snd_mixer_selem_has_capture_switch(e)))
            return false;
        int value = 1;
        // on is set only after a successful read.
        if ((d == Playback ? snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &value)
                           : snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &value)) < 0)
            return false;
        on = value != 0;
        return true;
    }
    bool SetSwitch(const std::string &element, Direction d, bool on) override {
        snd_mixer_elem_t *e = Find(element);
        if (!e) return false;
        return (d == Playback ? snd_mixer_selem_set_playback_switch_all(e, on)
                              : snd_mixer_selem_set_capture_switch_all(e, on)) >= 0;
    }

private:
    // Each call allocates a temporary id for element index 0 of that name, looks it up in mixer_
    // and frees the id; the element returned belongs to mixer_.
    snd_mixer_elem_t *Find(const std::string &element) const {
        snd_mixer_selem_id_t *id = nullptr;
        if (snd_mixer_selem_id_malloc(&id) < 0) return nullptr;
        snd_mixer_selem_id_set_name(id, element.c_str());
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_elem_t *e = snd_mixer_find_selem(mixer_, id);
        snd_mixer_selem_id_free(id);
        return e;
    }

    snd_mixer_t *mixer_;
};

}  // namespace

std::unique_ptr<TMixerDevice> OpenAlsaMixer(int device) {
    if (device < 0) return nullptr;
    int card = -1;
    // snd_card_next moves from -1 to the first card, so device 1 runs two steps and lands on the
    // second card; an error or running out of cards gives null.
    for (int i = 0; i <= device; ++i)
        if (snd_card_next(&card) < 0 || card < 0) return nullptr;
    snd_mixer_t *mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
    // For example, card 2 gives "hw:2".
    const std::string name = "hw:" + std::to_string(card);
    if (snd_mixer_attach(mixer, name.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer) < 0) {
        // When attach, register or load fails, the half-set-up mixer is closed so that nothing
        // leaks.
        snd_mixer_close(mixer);
        return nullptr;
    }
    return std::make_unique<AlsaMixer>(mixer);
}

TVolumControl::TVolumControl(TMixerOpener open_mixer)
    : lib_(TMivaneBase::AddRef()), open_mixer_(std::move(open_mixer)) {
    // A null lib_ leaves every export empty, and Loaded() reports false.
    if (!lib_) return;
    get_volume_ = decltype(get_volume_)(*lib_, "GetVolume");
    set_volume_ = decltype(set_volume_)(*lib_, "SetVolume");
    set_mute_ = decltype(set_mute_)(*lib_, "SetMute");
    get_mute_ = decltype(get_mute_)(*lib_, "GetMute");
}

TVolumControl::~TVolumControl() {
    // The exports are emptied before the library reference is released.
    get_volume_ = {};
    set_volume_ = {};
    set_mute_ = {};
    get_mute_ = {};
    if (lib_) TMivaneBase::Release();
}

std::optional<int32_t> TVolumControl::TryGetVolume(int32_t line) {
    // An empty get_volume_ yields nothing without being called.
    if (!get_volume_) return std::nullopt;
    try {
        return get_volume_(line);
    } catch (...) {
        return std::nullopt;
    }
}

bool TVolumControl::SetVolume(int32_t line, int32_t volume) {
    try {
        // The library signals success with a nonzero result; any exception counts as failure.
        return set_volume_(line, volume) != 0;
    } catch (...) {
        return false;
    }
}

bool TVolumControl::SetMute(int32_t line, bool mute) {
    try {
        return set_mute_(line, mute ? 1 : 0) != 0;
    } catch (...) {
        return false;
    }
}

bool TVolumControl::GetMute(int32_t line) {
    try {
        return get_mute_(line) != 0;
    } catch (...) {
        return false;
    }
}

namespace {
// Runs f on the opened device; nothing when it cannot be opened or anything in it throws.
template <class R, class F>
R WithMixer(const TMixerOpener &open, int device, F f) {
    try {
        std::unique_ptr<TMixerDevice> m = open ? open(device) : nullptr;
        if (!m) return R{};
        return f(*m);
    } catch (...) {
        return R{};
    }
}
}  // namespace

std::optional<uint32_t> TVolumControl::TryGetRecordVolume() {
    // The record volume is the "Capture" element on the second card.
    return WithMixer<std::optional<uint32_t>>(open_mixer_, kRecordDevice,
                                              [](TMixerDevice &m) { return ReadVolume(m, kWaveIn); });
}

void TVolumControl::SetRecordVolume(uint32_t value) {
    WithMixer<int>(open_mixer_, kRecordDevice, [value](TMixerDevice &m) {
        WriteVolume(m, kWaveIn, value);
        return 0;
    });
}

std::optional<uint32_t> TVolumControl::TryGetLineVolume(int32_t line) {
    const auto controls = LineControls(line);
    if (controls.empty()) return std::nullopt;
    return WithMixer<std::optional<uint32_t>>(
        open_mixer_, kLineDevice, [controls](TMixerDevice &m) { return ReadVolume(m, controls); });
}

void TVolumControl::SetLineVolume(int32_t line, uint32_t value) {
    const auto controls = LineControls(line);
    if (controls.empty()) return;
    WithMixer<int>(open_mixer_, kLineDevice, [controls, value](TMixerDevice &m) {
        WriteVolume(m, controls, value);
        return 0;
    });
}

bool TVolumControl::GetLineMute(int32_t line) {
    const auto controls = LineControls(line);
    if (controls.empty()) return false;
    return WithMixer<bool>(open_mixer_, kLineDevice, [controls](TMixerDevice &m) {
        bool on = true;
        // The line counts as muted only when a switch exists and reads off; without a switch it is
        // never muted.
        return SwitchOf(m, controls, on) && !on;
    });
}

void TVolumControl::SetLineMute(int32_t line, bool mute) {
    const auto controls = LineControls(line);
    if (controls.empty()) return;
    WithMixer<int>(open_mixer_, kLineDevice, [controls, mute](TMixerDevice &m) {
        bool on = true;
        // A switch is on while sound passes, so muting writes !mute, and it goes to the same
        // control whose switch was found.
        if (const Control *c = SwitchOf(m, controls, on)) m.SetSwitch(c->element, c->direction, !mute);
        return 0;
    });
}

TVolumeRoute ChooseVolumeRoute(const TVolumControl &control) {
    return control.Loaded() ? TVolumeRoute::Library : TVolumeRoute::Mixer;
}

}  // namespace zv
