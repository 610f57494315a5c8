// Deployment constants of the settings scrambler. The client, the reference servers (which produce the
// server list file) and every installation must agree on them, so they live here and nowhere else.
// The scrambler only keeps settings from being read at a glance; it is not encryption.
#pragma once

#include <cstdint>

namespace zv::scrambler {

inline constexpr uint16_t kKey = 0x5A3C;
inline constexpr uint16_t kMultiplier = 0x6D2B;
inline constexpr uint16_t kAddend = 0x1F47;
// appended before scrambling
inline constexpr char kWord[] = "ZvKsRq";
// 64 distinct characters that need no quoting in an INI file or in XML
inline constexpr char kAlphabet[] = "F2YP7fL9TmwjnoOKJMzbQcvZpqXi5urV_asIERCgy3GtAD01UN-BH6dxle8h4SWk";

static_assert(sizeof(kWord) == 7);
static_assert(sizeof(kAlphabet) == 65);

}  // namespace zv::scrambler
