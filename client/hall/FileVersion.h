#pragma once

#include <string>

namespace zv {

// A program's version as the hall window compares it: for this program the build's version p.q.r.s
// as (p << 24) + (q << 16) + r * 256 + s in decimal; for another file its last-write date (local
// time) as YYYYMMDD; empty for a missing file.
std::string FileVersionText(const std::string &path);
// "p.q.r.s" (or "p, q, r, s") to the decimal form; other forms are returned as they are.
std::string VersionNumberText(std::string version);

}  // namespace zv
