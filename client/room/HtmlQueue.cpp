#include "client/room/HtmlQueue.h"

#include <cstdint>

namespace zv {

void THtmlQueue::QueueHtml(std::string html, uint8_t pane) {
    if (pane < 1 || pane > 4) return;
    std::lock_guard lock(mutex_);
    if (pane == 1)
        queue_.push_back({std::move(html), pane});
    else
        queue_.push_front({std::move(html), pane});
}

std::vector<TPaneStep> THtmlQueue::TakePass() {
    std::deque<THtmlType> items;
    bool auto_clear;
    {
        std::lock_guard lock(mutex_);
        items.swap(queue_);
        auto_clear = auto_clear_;
    }
    std::vector<TPaneStep> steps;
    steps.reserve(items.size() + 2);
    // A clear goes before the pass's first line of its pane: a line written earlier in the same pass
    // would be wiped before anybody saw it.
    size_t first_write[5] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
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
        if (item.Pane == 4) steps.push_back({TPaneStep::Clear, 4, {}});
        steps.push_back({TPaneStep::Write, item.Pane, std::move(item.Html)});
    }
    return steps;
}

bool THtmlQueue::Empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

void THtmlQueue::SetAutoClear(bool on) {
    std::lock_guard lock(mutex_);
    auto_clear_ = on;
}

void THtmlQueue::Discard() {
    std::lock_guard lock(mutex_);
    queue_.clear();
}

}  // namespace zv
