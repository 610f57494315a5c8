// The computer's playback and recording volumes and the playback mute, for the room's sound controls.
// Two routes: the sound-control library ("Mivane.dll", volumes 0..100 of lines 0 playback and
// 1 recording) and the sound cards' mixers directly (16-bit volumes of the lines below).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "components/Mivane.h"
#include "platform/SharedLibrary.h"

namespace zv {

class TMivaneBase : public TLibraryBase<TMivaneBase> {
public:
    static constexpr char kLibraryName[] = "Mivane.dll";
};

// Lines of the mixer route.
enum TMixerLine : int32_t {
    mlSpeakers = 0,
    mlMicrophone = 1,
    mlWaveOut = 2,
    mlSynthesizer = 3,
};
constexpr uint32_t kMixerMaxVolume = 65535;

// One sound card's mixer, opened for one operation. Volumes are the card's own raw values.
class TMixerDevice {
public:
    enum Direction { Playback, Capture };
    virtual ~TMixerDevice() = default;
    // False when the element has no volume in that direction.
    virtual bool VolumeRange(const std::string &element, Direction d, long &min, long &max) = 0;
    // The first channel's volume.
    virtual bool GetVolume(const std::string &element, Direction d, long &value) = 0;
    // Every channel.
    virtual bool SetVolume(const std::string &element, Direction d, long value) = 0;
    // A switch is on while the sound passes; false when the element has none in that direction.
    virtual bool GetSwitch(const std::string &element, Direction d, bool &on) = 0;
    virtual bool SetSwitch(const std::string &element, Direction d, bool on) = 0;
};

// device: 0 the first sound card, 1 the second, ...; null when there is no such card.
using TMixerOpener = std::function<std::unique_ptr<TMixerDevice>(int device)>;
// The cards' ALSA mixers.
std::unique_ptr<TMixerDevice> OpenAlsaMixer(int device);

class TVolumControl {
public:
    // The library is loaded when its file is there; mixers are opened through open_mixer.
    explicit TVolumControl(TMixerOpener open_mixer = OpenAlsaMixer);
    ~TVolumControl();
    TVolumControl(const TVolumControl &) = delete;
    TVolumControl &operator=(const TVolumControl &) = delete;

    bool Loaded() const { return lib_ != nullptr; }

    // The library route: a missing operation, or one that throws, does nothing and yields 0.
    int32_t GetVolume(int32_t line) { return TryGetVolume(line).value_or(0); }
    bool SetVolume(int32_t line, int32_t volume);
    bool SetMute(int32_t line, bool mute);
    bool GetMute(int32_t line);
    // As GetVolume; empty when nothing was read.
    std::optional<int32_t> TryGetVolume(int32_t line);

    // The mixer route: each opens its mixer device, works and closes it; without the device, the line
    // or its control they do nothing and read 0. Volumes 0..65535.
    uint32_t GetRecordVolume() { return TryGetRecordVolume().value_or(0); }
    void SetRecordVolume(uint32_t value);
    uint32_t GetLineVolume(int32_t line) { return TryGetLineVolume(line).value_or(0); }
    void SetLineVolume(int32_t line, uint32_t value);
    bool GetLineMute(int32_t line);
    void SetLineMute(int32_t line, bool mute);
    // As the Get operations; empty when nothing was read.
    std::optional<uint32_t> TryGetRecordVolume();
    std::optional<uint32_t> TryGetLineVolume(int32_t line);

private:
    LibraryLoader *lib_ = nullptr;
    Export<decltype(::GetVolume)> get_volume_;
    Export<decltype(::SetVolume)> set_volume_;
    Export<decltype(::SetMute)> set_mute_;
    Export<decltype(::GetMute)> get_mute_;
    TMixerOpener open_mixer_;
};

enum class TVolumeRoute { Mixer, Library };

// The one place the route is chosen. The room picked it by Windows version (the mixer before 6, the
// library from 6 on); here the library is the route whenever it loads, since it reaches the sound
// server that owns the devices, and the cards' mixers are what is left without it.
TVolumeRoute ChooseVolumeRoute(const TVolumControl &control);

}  // namespace zv
