// The answers to the chat panes' movie frames (PaneMovies.h): the player's page for one throw, the
// player's files and the program's dice movie, all from the program directory; nothing else.
#pragma once

#include <string>

class QWebEngineProfile;

namespace zv {

// Installs the answering handler on the profile once; later calls do nothing.
void ServePaneMovies(QWebEngineProfile *profile, const std::string &program_dir);

}  // namespace zv
