// Paid effects on members without widgets: magic emotions (an animation for the receiver and a line for
// the room) and seals (a label beside the member's name for a while), with their requests, answers and
// notices; and the room's answer to a speaker message.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "client/foundation/Catalogues.h"
#include "client/foundation/HashList.h"
#include "client/room/RoomChat.h"
#include "client/room/RoomSession.h"

namespace zv {

class TRoomEffects {
public:
    static constexpr int64_t kClearSealCoins = 10000;

    // dir: the program directory with a trailing slash; the catalogues live as long as this object
    TRoomEffects(TRoomSession &session, TRoomChat &chat, const THashList<TMagicEmotion> &emotions,
                 const THashList<TSealItem> &seals, std::string dir);

    // ---- the window's thread; refusals are shown as tips, true when the request went out
    bool SendMagicEmotion(uint32_t receiver, uint32_t emotion_id);
    bool PutSeal(uint32_t receiver, int32_t seal_id);
    // The clearing question for a member (empty when it is not here), and the clearing itself.
    std::string ClearSealQuestion(uint32_t member) const;
    bool ClearSeal(uint32_t member);
    // "屏蔽魔法表情": the receiver's animation does not start
    void SetNoMagic(bool on) { no_magic_ = on; }

    // A magic emotion or a seal request went out: the room's gift interval starts again.
    std::function<void()> OnPaidSent;
    // A magic emotion's animation to play (delivery thread: post to the window).
    std::function<void(uint32_t emotion_id)> OnPlayMagic;

    // ---- texts (tests)
    std::string SenderName(uint32_t sender) const;

private:
    void OnMagicReply(const uint8_t *body, size_t size);
    void OnMagicSent(const uint8_t *body, size_t size);
    void OnSealReply(const uint8_t *body, size_t size, bool put);
    void OnSealNotice(const uint8_t *body, size_t size, bool me);
    std::string Picture(const char *folder, uint32_t id, const char *suffix) const;
    bool Paid(bool sent);

    TRoomSession &session_;
    TRoomChat &chat_;
    const THashList<TMagicEmotion> &emotions_;
    const THashList<TSealItem> &seals_;
    const std::string dir_;
    std::atomic<bool> no_magic_{false};
};

}  // namespace zv
