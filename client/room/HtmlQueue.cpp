#include "client/room/HtmlQueue.h"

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
    for (auto &item : items) {
        if (item.Pane == 1 && auto_clear && ++public_count_ >= kPublicClearEvery) {
            steps.push_back({TPaneStep::Clear, 1, {}});
            public_count_ = 1;
        }
        if (item.Pane == 3 && ++speaker_count_ >= kSpeakerClearEvery) {
            steps.push_back({TPaneStep::Clear, 3, {}});
            speaker_count_ = 1;
        }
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
