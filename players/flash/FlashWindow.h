// TfrmMain: the player's window. A frameless, always-on-top, translucent tool window whose web view
// plays one movie through the page of Page.h, then closes on the close schedule.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "players/flash/CloseSchedule.h"
#include "players/flash/Movie.h"

class QWebEngineProfile;
class QWebEngineView;

namespace zv::flash {

// The page's scheme must be known before the application object exists.
void RegisterPageScheme();

class TfrmMain : public QWidget {
public:
    TfrmMain(TimerService &timers, std::string program_dir, ConfinedMovie movie, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Loads the page, shows the window centred and starts the close schedule.
    void Start();

    std::function<void()> on_closed;
    QWebEngineView *wbPublic = nullptr;
    const CloseSchedule &schedule() const { return schedule_; }

private:
    QWebEngineProfile *profile_ = nullptr;
    CloseSchedule schedule_;
};

}  // namespace zv::flash
