// The order in which chat fragments reach the panes. Lines for the private, speaker and banner panes
// overtake queued public lines (several of them: newest first); the public pane is emptied every 500
// public lines while auto-clear is on, the speaker pane every 20 speaker lines. A pass hands out
// everything queued at once, so a busy room never builds a backlog.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zv {

struct THtmlType {
    std::string Html;
    uint8_t Pane = 1;  // 1 public, 2 private, 3 speaker, 4 banner
};

struct TPaneStep {
    enum Kind : uint8_t { Clear, Write } Action;
    uint8_t Pane;
    std::string Html;  // Write only
    bool operator==(const TPaneStep &) const = default;
};

// A gift counting up in the public pane: one line per pass, Counter climbing to Quantity.
struct TGiveInfo {
    uint32_t SenderID = 0, ReceiverID = 0, GiftID = 0;
    uint32_t Counter = 1;  // the next running number to show
    uint32_t Quantity = 0;
    uint32_t Total = 0;  // the receiver's total of the gift after this giving
    // HTML of the line's parts: the names, and the gift's name with its picture
    std::string GiftUnit, GiftName, SenderName, ReceiverName;
};

// The line of one counter step.
std::string GiftCounterLine(const TGiveInfo &g);

class THtmlQueue {
public:
    static constexpr int kPublicClearEvery = 500, kSpeakerClearEvery = 20;

    // Safe from any thread. Panes other than 1..4 are dropped.
    void QueueHtml(std::string html, uint8_t pane);
    // Everything queued, as the steps one pass carries out in order: a pane's clear comes before
    // the line that fills it up, a banner empties its pane before it is written.
    std::vector<TPaneStep> TakePass();
    bool Empty() const;
    void SetAutoClear(bool on);
    void Discard();  // the window is going

    // The gift counter: entries take turns, one line per pass; suppressed lines still count.
    void QueueGift(TGiveInfo gift);
    void SetGiftLinesOff(bool off);
    // A member who left: its gifts print at most two more lines.
    void MemberLeft(uint32_t user_id);
    size_t GiftsQueued() const;

private:
    mutable std::mutex mutex_;
    std::deque<THtmlType> queue_;
    bool auto_clear_ = true;
    int public_count_ = 0, speaker_count_ = 0;  // only the pass touches these
    std::vector<TGiveInfo> gifts_;
    size_t gift_cursor_ = 0;  // the entry shown last, 1-based; 0 before the first
    bool gift_lines_off_ = false;
};

}  // namespace zv
