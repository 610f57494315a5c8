/*
 * Collects chat HTML from any thread under one mutex and hands it to the pane writer in passes.
 * QueueHtml and QueueGift fill the queue and the gift list. TakePass empties the queue, adds one
 * gift-counter line, and turns everything into ordered Clear and Write steps, inserting a clear
 * whenever the public or speaker count is reached. The pane counters are touched only by TakePass,
 * outside the lock.
 */
#include "client/room/HtmlQueue.h"

#include <cstdint>

namespace zv {

void THtmlQueue::QueueHtml(std::string html, uint8_t pane) {
    if (pane < 1 || pane > 4) return;
    std::lock_guard lock(mutex_);
    // Public lines keep arrival order at the back; other panes go to the front, so they overtake
    // and the newest of them comes first.
    if (pane == 1)
        queue_.push_back({std::move(html), pane});
    else
        queue_.push_front({std::move(html), pane});
}

std::string GiftCounterLine(const TGiveInfo &g) {
    // Unsigned arithmetic: with Total 50 and Quantity 10, Counter 1 shows 41 and Counter 10 shows
    // 50.
    const uint32_t running = g.Total + g.Counter - g.Quantity;
    const std::string line = g.SenderName + " 送给 " + g.ReceiverName + " " + std::to_string(g.Quantity) +
                             g.GiftUnit + " " + g.GiftName +
                             "<font color=#003D79 style=\"font-size:10pt\"> 共 <font color=#D9006C "
                             "face=\"黑体\" style=\"font-size:11pt\"><strong> " +
                             std::to_string(running) + "</strong></font> " + g.GiftUnit + " </font>.  ";
    return "<font name=\"宋体\" color=\"#7982C1\" style=\"font-size:10pt\"><strong>" + line +
           "</strong></font><br>";
}

void THtmlQueue::QueueGift(TGiveInfo gift) {
    // A gift of quantity 0 has nothing to count and is not queued.
    if (gift.Quantity == 0) return;
    std::lock_guard lock(mutex_);
    gifts_.push_back(std::move(gift));
}

void THtmlQueue::SetGiftLinesOff(bool off) {
    std::lock_guard lock(mutex_);
    gift_lines_off_ = off;
}

void THtmlQueue::MemberLeft(uint32_t user_id) {
    std::lock_guard lock(mutex_);
    // Counter jumps to Quantity - 1, leaving only the lines for Quantity - 1 and Quantity. A gift
    // of quantity 1, or one already that far, is left alone.
    for (auto &g : gifts_)
        if ((g.SenderID == user_id || g.ReceiverID == user_id) && g.Quantity > 1 &&
            g.Counter < g.Quantity - 1)
            g.Counter = g.Quantity - 1;
}

size_t THtmlQueue::GiftsQueued() const {
    std::lock_guard lock(mutex_);
    return gifts_.size();
}

std::vector<TPaneStep> THtmlQueue::TakePass() {
    std::deque<THtmlType> items;
    bool auto_clear;
    {
        std::lock_guard lock(mutex_);
        items.swap(queue_);
        auto_clear = auto_clear_;
        // one step of the gift counter, its line after what was queued before it
        if (!gifts_.empty()) {
            // Round robin: the cursor moves to the next entry and wraps to the first after the
            // last one, or when an erase left it past the end.
            gift_cursor_ = gift_cursor_ >= gifts_.size() ? 1 : gift_cursor_ + 1;
            TGiveInfo &g = gifts_[gift_cursor_ - 1];
            if (!gift_lines_off_) items.push_back({GiftCounterLine(g), 1});
            // The entry is removed once Quantity has been shown. Stepping the cursor back makes
            // the next pass show the entry that moved into its place: with three entries, if the
            // second finishes, the former third comes next.
            if (++g.Counter > g.Quantity) {
                gifts_.erase(gifts_.begin() + std::ptrdiff_t(gift_cursor_ - 1));
                --gift_cursor_;  // the next entry moved into this place
            }
        }
    }
    std::vector<TPaneStep> steps;
    steps.reserve(items.size() + 2);
    // A clear goes before the pass's first line of its pane: a line written earlier in the same pass
    // would be wiped before anybody saw it.
    size_t first_write[5] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
    // Inserts a Clear at the index of the pane's first Write in this pass, or appends one if there
    // is none yet. Every recorded first-write index at or after that point then moves up by one.
    const auto clear = [&](uint8_t pane) {
        const size_t at = first_write[pane];
        if (at == SIZE_MAX) {
            steps.push_back({TPaneStep::Clear, pane, {}});
            return;
        }
        steps.insert(steps.begin() + std::ptrdiff_t(at), TPaneStep{TPaneStep::Clear, pane, {}});
        for (size_t &later : first_write)
            if (later != SIZE_MAX && later >= at) ++later;
    };
    for (auto &item : items) {
        // The count restarts at 1 because the triggering line is the first in the emptied pane:
        // 499 earlier lines plus this one reach 500.
        if (item.Pane == 1 && auto_clear && ++public_count_ >= kPublicClearEvery) {
            clear(1);
            public_count_ = 1;
        }
        if (item.Pane == 3 && ++speaker_count_ >= kSpeakerClearEvery) {
            clear(3);
            speaker_count_ = 1;
        }
        if ((item.Pane == 1 || item.Pane == 3) && first_write[item.Pane] == SIZE_MAX)
            first_write[item.Pane] = steps.size();
        // Each banner line replaces whatever the pane showed.
        if (item.Pane == 4) steps.push_back({TPaneStep::Clear, 4, {}});
        steps.push_back({TPaneStep::Write, item.Pane, std::move(item.Html)});
    }
    return steps;
}

bool THtmlQueue::Empty() const {
    std::lock_guard lock(mutex_);
    // Only queue_ is checked; pending gifts do not count.
    return queue_.empty();
}

void THtmlQueue::SetAutoClear(bool on) {
    std::lock_guard lock(mutex_);
    auto_clear_ = on;
}

void THtmlQueue::Discard() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    gifts_.clear();
}

}  // namespace zv
