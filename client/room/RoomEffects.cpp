/*
 * Sends magic emotions and seals on room members and turns the server's answers and notices about
 * them into tips, room lines and balances. The constructor registers one handler per message type
 * with the session. The request methods run their checks in a fixed order, show the first refusal
 * as a tip, and otherwise send through the session; Paid then fires OnPaidSent only for a send
 * that succeeded. The handlers decode the body, drop it when decoding fails or the session is not
 * logged in, and read the emotion and seal catalogues and the session's member list. The chat
 * answer is only decoded here and handed to TRoomChat.
 */
#include "client/room/RoomEffects.h"

#include "client/room/ChatHtml.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"

namespace zv {

TRoomEffects::TRoomEffects(TRoomSession &session, TRoomChat &chat, const THashList<TMagicEmotion> &emotions,
                           const THashList<TSealItem> &seals, std::string dir)
    : session_(session), chat_(chat), emotions_(emotions), seals_(seals), dir_(std::move(dir)) {
    session_.Route(msg::kMagicEmotionAnswer, [this](const uint8_t *b, size_t n) { OnMagicReply(b, n); });
    session_.Route(msg::kMagicEmotionSent, [this](const uint8_t *b, size_t n) { OnMagicSent(b, n); });
    // Put and clear answers share one handler; the flag picks the reply type to decode and which
    // result codes are reported.
    session_.Route(msg::kSealPutAnswer, [this](const uint8_t *b, size_t n) { OnSealReply(b, n, true); });
    session_.Route(msg::kSealClearedAnswer, [this](const uint8_t *b, size_t n) { OnSealReply(b, n, false); });
    // Both seal notices share one handler; the flag picks the decoded type and whether the text is
    // a tip for this user or a room line.
    session_.Route(msg::kSealPut, [this](const uint8_t *b, size_t n) { OnSealNotice(b, n, false); });
    session_.Route(msg::kSealedMe, [this](const uint8_t *b, size_t n) { OnSealNotice(b, n, true); });
    session_.Route(msg::kChatAnswer, [this](const uint8_t *b, size_t n) {
        if (const auto r = room::Decode<room::ChatReply>(b, n)) chat_.OnChatReply(*r);
    });
}

std::string TRoomEffects::Picture(const char *folder, uint32_t id, const char *suffix) const {
    // The program directory, folder, id and suffix are joined as they are, then turned into a file
    // address and escaped for an HTML attribute; dir "D:/zv/", folder "seal/", id 7 and suffix
    // "_2.png" give "D:/zv/seal/7_2.png" before that step.
    return EscapeHtml(FileAddress(dir_ + folder + std::to_string(id) + suffix));
}

std::string TRoomEffects::SenderName(uint32_t sender) const {
    // A present sender with online status 3 or right 2 gets the anonymous label; a sender missing
    // from the member list is still shown as a link by id.
    const auto m = session_.Member(sender);
    // a hidden or anonymous sender stays unnamed
    if (m && (m->User.State.OnlineStatus == 3 || room::TestRight(m->User.RightsKey, 2))) return "神秘人 ";
    return chat_.LinkById(sender);
}

// Passes the send result through so callers can return it; OnPaidSent runs only when the request
// went out, never after a refusal tip.
bool TRoomEffects::Paid(bool sent) {
    if (sent && OnPaidSent) OnPaidSent();
    return sent;
}

bool TRoomEffects::SendMagicEmotion(uint32_t receiver, uint32_t emotion_id) {
    const TRoomLoginParam p = session_.Param();
    // Groups 0 and 6 see the permission tip first, even when the emotion or the receiver is also
    // invalid.
    if (p.UserGroup == 0 || p.UserGroup == 6) {
        chat_.ShowTip("<font color=red>【系统提示】：您没有权限使用魔法表情，点击<a href=\"" +
                      EscapeHtml(chat_.UpgradeLink()) +
                      "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！</font>");
        return false;
    }
    if (!emotions_.Find(emotion_id)) {
        chat_.ShowTip("<font color=red>【提示】：赠送失败，原因：魔法表情不存在</font>");
        return false;
    }
    // Sending to nobody (0), to oneself, or to someone no longer in the member list gets the same
    // tip.
    if (receiver == 0 || receiver == p.UserId || !session_.Member(receiver)) {
        chat_.ShowTip("<font color=red>【提示】：赠送失败，原因：请先选择赠送的玩家</font>");
        return false;
    }
    room::MagicEmotion q;
    q.ReceiverId = receiver;
    q.EmotionId = emotion_id;
    return Paid(session_.SendFromMe(q));
}

bool TRoomEffects::PutSeal(uint32_t receiver, int32_t seal_id) {
    if (!seals_.Find(uint32_t(seal_id))) {
        chat_.ShowTip("<font color=red>【提示】：赠送失败，原因：印章不存在</font>");
        return false;
    }
    const TRoomLoginParam p = session_.Param();
    std::string reason;
    const auto them = session_.Member(receiver);
    // Only the first failing condition counts; a receiver missing from the member list returns
    // false with no tip, while receiver 0 and a guest sender are reported before that lookup
    // matters.
    if (receiver == 0)
        reason = "请先选择赠送的玩家";
    else if (p.UserGroup == 0)
        reason = "游客不能盖印章";
    else if (!them)
        return false;
    else if (them->User.SealId != 0)
        reason = "此人已经有印章，请先清除印章";
    else if (them->User.UserType == 0)
        reason = "不能给游客盖印章";
    if (!reason.empty()) {
        chat_.ShowTip("<font color=red>【提示】：赠送失败，原因：" + reason + "</font>");
        return false;
    }
    room::PutSeal q;
    q.ReceiverId = receiver;
    q.Put = 1;
    q.SealId = uint32_t(seal_id);
    return Paid(session_.SendFromMe(q));
}

// The result is empty when the member is absent, so the caller can skip the confirmation; the
// price shown is kClearSealCoins.
std::string TRoomEffects::ClearSealQuestion(uint32_t member) const {
    const auto m = session_.Member(member);
    if (!m) return {};
    return "您选择清除" + m->User.NickName + "(" + std::to_string(member) + ")" + "的印章，本次操作将花费您" +
           std::to_string(kClearSealCoins) + "币！";
}

bool TRoomEffects::ClearSeal(uint32_t member) {
    const auto m = session_.Member(member);
    if (!m) return false;
    // The request names the member's current SealId; when that id is not in the seal catalogue the
    // clearing is refused with a tip.
    if (!seals_.Find(m->User.SealId)) {
        chat_.ShowTip("<font color=red>【提示】：清除失败，原因：印章不存在</font>");
        return false;
    }
    room::ClearSeal q;
    q.ReceiverId = member;
    q.Put = 0;
    q.SealId = m->User.SealId;
    return Paid(session_.SendFromMe(q));
}

// ---- answers and notices (delivery threads)

void TRoomEffects::OnMagicReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::MagicEmotionReply>(body, size);
    // Results other than the three listed show no tip, but the reply's coins and points replace
    // the session's balances whatever the result.
    if (!r || !session_.LoggedIn()) return;
    switch (r->Result) {
        case room::kGiftTooFewCoins:
            chat_.ShowTip("<font color=red>【提示】：您的金币不足，发送失败</font>");
            break;
        case room::kGiftsForbidden:
            chat_.ShowTip("<font color=red>【提示】：房间当前设定为禁止赠送礼物，发送失败</font>");
            break;
        case room::kGiftMissing:
            chat_.ShowTip("<font color=red>【提示】：魔法表情不存在，发送失败</font>");
            break;
        default: break;
    }
    session_.SetBalances(r->Coins, r->Points);
}

void TRoomEffects::OnMagicSent(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::MagicEmotionSent>(body, size);
    if (!n || !session_.LoggedIn()) return;
    const TMagicEmotion *e = emotions_.Find(n->EmotionId);
    // An emotion id missing from the catalogue produces neither animation nor text.
    if (!e) return;
    const std::string sender = SenderName(n->SenderId);
    const std::string picture = "<img src=\"" + Picture("MigFace/", n->EmotionId, ".bmp") + "\" />";
    // When this user is the receiver, the animation is offered unless SetNoMagic muted it, and a
    // tip with a play link is shown; any other pair becomes a room line.
    if (n->ReceiverId == session_.Param().UserId) {
        if (!no_magic_ && OnPlayMagic) OnPlayMagic(n->EmotionId);
        chat_.ShowTip(sender + "给你发送了一个魔法表情" + picture + " 对你说：" + EscapeHtml(e->FContent) +
                      "  " + PlayLink(n->EmotionId));
        return;
    }
    chat_.ShowRoomLine(sender + "给" + chat_.LinkById(n->ReceiverId) + "发送了一个魔法表情" + picture +
                           " 对他说：" + EscapeHtml(e->FContent),
                       false);
}

void TRoomEffects::OnSealReply(const uint8_t *body, size_t size, bool put) {
    // Logged-in is checked before decoding; both reply types are copied into the common SealReply
    // so the rest reads one shape.
    if (!session_.LoggedIn()) return;
    std::optional<room::SealReply> r;
    if (put) {
        if (const auto x = room::Decode<room::SealPutReply>(body, size)) r = *x;
    } else if (const auto x = room::Decode<room::SealClearedReply>(body, size)) {
        r = *x;
    }
    if (!r) return;
    const std::string recharge =
        "<a href=\"" + EscapeHtml(chat_.UpgradeLink()) + "\" target=\"_blank\">点击充值！</a></font>";
    // For a put, results 1 and 2 show tips and any other result is silent; the balances are
    // updated in every case.
    if (put) {
        if (r->Result == 1) chat_.ShowTip("<font color=red>【提示】：盖章失败，您的金币不足，" + recharge);
        if (r->Result == 2)
            chat_.ShowTip("<font color=red>【提示】：房间当前设定为禁止赠送礼物，赠送物品失败</font>");
        session_.SetBalances(r->Coins, r->Points);
        return;
    }
    // For a clear, result 0 updates the balances and names the receiver and seal only if the seal
    // is still in the catalogue; result 1 shows the recharge tip; any other result changes
    // nothing, not even the balances.
    if (r->Result == 0) {
        session_.SetBalances(r->Coins, r->Points);
        if (const TSealItem *s = seals_.Find(r->SealId))
            chat_.ShowTip("<font color=#f787b9>【提示】：您已取消" + chat_.LinkById(r->ReceiverId) + "的【" +
                          EscapeHtml(s->SealName) + "】印章</font>");
    } else if (r->Result == 1) {
        chat_.ShowTip("<font color=red>【提示】：清除印章失败，您的金币不足，" + recharge);
        session_.SetBalances(r->Coins, r->Points);
    }
}

void TRoomEffects::OnSealNotice(const uint8_t *body, size_t size, bool me) {
    std::optional<room::SealNotice> n;
    if (me) {
        if (const auto x = room::Decode<room::SealedMe>(body, size)) n = *x;
    } else if (const auto x = room::Decode<room::SealPut>(body, size)) {
        n = *x;
    }
    if (!n || !session_.LoggedIn() || !session_.Member(n->SenderId)) return;  // a stranger's seal: ignored
    const std::string sender = SenderName(n->SenderId);
    // Seal pictures are the "<id>_2.png" file in the seal folder.
    const std::string picture = "<img src=\"" + Picture("seal/", n->SealId, "_2.png") + "\" />";
    if (me)
        chat_.ShowTip("【提示】：您被" + sender + "鉴定为" + picture + ",选择印章道具,也给他盖上一个吧");
    else
        chat_.ShowRoomLine(sender + "鉴定" + chat_.LinkById(n->ReceiverId) + "为" + picture, false);
}

}  // namespace zv
