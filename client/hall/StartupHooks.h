// Pieces of the start-up that live with their own windows.
#pragma once

#include <memory>

class QWidget;

namespace zv {

class TAVRoom_MainForm;

// The version check: false when this client is outdated (the program then ends).
bool RunVersionCheck();
// The server list and the gift list from the web servers; failures keep the old files.
void RefreshServerAndGiftLists();

// The skin holder and the main window's close query (exit dialog); lives as long as the window.
struct TShell {
    virtual ~TShell() = default;
    // gives a top-level window the program's skin
    virtual void Skin(QWidget *window) = 0;
};
std::unique_ptr<TShell> CreateShell(TAVRoom_MainForm &main_form);

}  // namespace zv
