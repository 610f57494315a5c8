// A short sound file played once in the background (gift and fireworks sounds). A machine without a
// sound device plays nothing.
#pragma once

#include <string>

namespace zv {

void PlaySoundFile(const std::string &path);

}  // namespace zv
