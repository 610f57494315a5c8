// A sound-control library that records its calls. GetVolume and SetVolume throw for line 9. Built a
// second time with ZV_FAKE_SET_VOLUME_ONLY, lacking every other operation.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {
// Each recorded call, in call order, separated by single spaces. FakeLog reads it and FakeReset
// empties it.
std::string g_log;
int32_t g_volume[2] = {30, 70};
uint8_t g_mute = 0;

// The separator goes only between entries, so two calls read "GetVolume(0) SetVolume(1,50)", with
// no leading space.
void Log(const std::string &call) { g_log += (g_log.empty() ? "" : " ") + call; }
}  // namespace

extern "C" {
const char *FakeLog() { return g_log.c_str(); }
void FakeReset(int32_t playback, int32_t recording, uint8_t mute) {
    g_log.clear();
    g_volume[0] = playback;
    g_volume[1] = recording;
    g_mute = mute;
}

uint8_t SetVolume(int32_t line, int32_t volume) {
    if (line == 9) throw std::runtime_error("set volume");
    Log("SetVolume(" + std::to_string(line) + "," + std::to_string(volume) + ")");
    // Lines other than 0 and 1 are still logged and answered with 1, but they change no stored
    // volume.
    if (line == 0 || line == 1) g_volume[line] = volume;
    return 1;
}

#if !defined(ZV_FAKE_SET_VOLUME_ONLY)
int32_t GetVolume(int32_t line) {
    if (line == 9) throw std::runtime_error("get volume");
    Log("GetVolume(" + std::to_string(line) + ")");
    return line == 0 || line == 1 ? g_volume[line] : 0;
}
uint8_t SetMute(int32_t line, uint8_t mute) {
    Log("SetMute(" + std::to_string(line) + "," + std::to_string(mute) + ")");
    return 1;
}
uint8_t GetMute(int32_t line) {
    Log("GetMute(" + std::to_string(line) + ")");
    // One mute flag serves every line. SetMute only logs, so only FakeReset changes what this
    // returns.
    return g_mute;
}
#endif
}
