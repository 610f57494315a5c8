#include "client/hall/StartupHooks.h"

#include "client/hall/MainForm.h"

namespace zv {

bool RunVersionCheck() { return true; }
void RefreshServerAndGiftLists() {}

std::unique_ptr<TShell> CreateShell(TAVRoom_MainForm &) { return std::make_unique<TShell>(); }

}  // namespace zv
