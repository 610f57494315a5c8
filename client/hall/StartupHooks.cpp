/*
 * Connects start-up steps to their windows: the version check and the list refreshes use the
 * brand's web addresses, and the shell skins the main window and takes over its close query. The
 * exit dialog is created on the first close attempt and reused after that. The shell must be
 * destroyed before the main form, because its destructor writes to the form.
 */
#include "client/hall/StartupHooks.h"

#include "client/foundation/Brand.h"
#include "client/hall/DownloadWindow.h"
#include "client/hall/ExitDialog.h"
#include "client/hall/MainForm.h"
#include "client/hall/SkinHolder.h"
#include "client/hall/VersionCheck.h"

namespace zv {

bool RunVersionCheck() { return CheckVersionWithWindow(WebAddresses().UrlVersion); }

void RefreshServerAndGiftLists() {
    RefreshServerList(WebAddresses().UrlServerList);
    RefreshGiftList(WebAddresses().UrlGiftList);
}

namespace {

class Shell final : public TShell {
public:
    explicit Shell(TAVRoom_MainForm &main_form) : main_form_(main_form) {
        skins_.ApplySkin(&main_form_, TfrmSkin::kMain);
        main_form_.CloseQuery = [this] {
            if (!exit_) {
                exit_ = std::make_unique<TfrmExit>(&main_form_);
                // The exit dialog takes the dialog skin, while the main window and other windows
                // passed to Skin take the main skin.
                skins_.ApplySkin(exit_.get(), TfrmSkin::kDialog);
            }
            TExitActions actions;
            actions.Logout = [this] { main_form_.Client().Logout(); };
            actions.CloseAllRoomWindows = [this] { main_form_.CloseAllRoomWindows(); };
            return RunExitChoice(exit_->Ask(), actions);
        };
    }
    // The close-query hook captures this, so it is cleared here; a later close would otherwise
    // call into a destroyed shell.
    ~Shell() override { main_form_.CloseQuery = nullptr; }
    void Skin(QWidget *window) override { skins_.ApplySkin(window, TfrmSkin::kMain); }

private:
    TAVRoom_MainForm &main_form_;
    TfrmSkin skins_;
    std::unique_ptr<TfrmExit> exit_;
};

}  // namespace

std::unique_ptr<TShell> CreateShell(TAVRoom_MainForm &main_form) {
    return std::make_unique<Shell>(main_form);
}

}  // namespace zv
