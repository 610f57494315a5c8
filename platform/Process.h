// Starting other programs and opening web addresses. Nothing goes through a shell, so no text the
// program passes on can turn into a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Starts `path` with the given arguments (argv[0] is the path) and does not wait for it; the child is
// reaped in the background. False when it could not be started.
bool StartProgram(const std::string &path, const std::vector<std::string> &args);

// Only http and https addresses without blanks or control characters pass.
bool IsBrowsableUrl(std::string_view url);
// Opens the address in the user's browser (xdg-open); false for any other kind of address.
bool OpenUrl(const std::string &url);

}  // namespace zv
