// TfrmGame: the room games' window, playing GameItem/<id>.swf in the Flash player's view; the movie's
// Flash commands go to TGameBridge, which asks the room window for the requests. One per process,
// created on the first game and never freed; closing only hides it.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "client/room/RoomGames.h"

namespace zv {
namespace flash {
class TFlashView;
}

class TfrmGame : public QWidget {
public:
    static constexpr int kClientWidth = 745, kClientHeight = 471;

    // dir: the program directory with a trailing slash
    explicit TfrmGame(std::string dir, QWidget *parent = nullptr);

    // Shows the game (caption, the room's game points, its id) and plays its movie from the start.
    void Open(const QString &caption, uint32_t game_points, uint32_t game_id);
    // The movie path of the game shown; empty when there is no movie file (the view stays empty).
    std::string MoviePath() const;

    TGameBridge Bridge;
    std::string UrlRecharge;
    // The link dialog when game points run out (tests record).
    std::function<void()> ShowTooFewPoints;
    flash::TFlashView *sfGame;

protected:
    void showEvent(QShowEvent *e) override;

private:
    std::string dir_;
};

}  // namespace zv
