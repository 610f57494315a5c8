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

// As StartProgram; the child reads `input` from its descriptor child_fd (a pipe), so a secret handed
// over this way is neither on the command line nor in a file.
bool StartProgramWithInput(const std::string &path, const std::vector<std::string> &args,
                           std::string_view input, int child_fd = 3);
// Starts the program file already open as fd (argv[0] is name), so what was checked before is what
// runs even if the path is replaced meanwhile. False when it could not be started.
bool StartProgramFromFile(int fd, const std::string &name, const std::vector<std::string> &args);

// Only http and https addresses without blanks or control characters pass.
bool IsBrowsableUrl(std::string_view url);
// Opens the address in the user's browser (xdg-open); false for any other kind of address.
bool OpenUrl(const std::string &url);

}  // namespace zv
