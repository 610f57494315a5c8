// Sound cards in memory for the mixer route: elements by name and direction, each with a raw range.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/media/VolumControl.h"

namespace zv::test {

// The range 0..31 is what VolumeRange reports unless the test changes it. Clearing has_volume or
// has_switch makes that family of calls fail for the element.
struct FakeElement {
    long min = 0, max = 31, value = 0;
    bool has_volume = true, has_switch = true, on = true;
};

// Elements are keyed by name and direction together, so one name can have separate playback and
// capture elements.
struct FakeCard {
    std::map<std::pair<std::string, TMixerDevice::Direction>, FakeElement> elements;
    bool reads_fail = false;  // volumes can be written but not read back

    // Indexing creates a default element when it is missing, so card("Master").max = 100 both adds
    // and edits. The Direction defaults to Playback.
    FakeElement &operator()(const std::string &name, TMixerDevice::Direction d = TMixerDevice::Playback) {
        return elements[{name, d}];
    }
};

class FakeMixer : public TMixerDevice {
public:
    explicit FakeMixer(FakeCard &card) : card_(card) {}
    // On failure min and max are left untouched, as the callers' variables were.
    bool VolumeRange(const std::string &name, Direction d, long &min, long &max) override {
        const FakeElement *e = Find(name, d);
        if (!e || !e->has_volume) return false;
        min = e->min;
        max = e->max;
        return true;
    }
    bool GetVolume(const std::string &name, Direction d, long &value) override {
        const FakeElement *e = Find(name, d);
        // reads_fail affects only this call. SetVolume still stores the value, so a later test can
        // inspect it through the card.
        if (!e || !e->has_volume || card_.reads_fail) return false;
        value = e->value;
        return true;
    }
    bool SetVolume(const std::string &name, Direction d, long value) override {
        FakeElement *e = Find(name, d);
        if (!e || !e->has_volume) return false;
        e->value = value;
        return true;
    }
    bool GetSwitch(const std::string &name, Direction d, bool &on) override {
        const FakeElement *e = Find(name, d);
        if (!e || !e->has_switch) return false;
        on = e->on;
        return true;
    }
    bool SetSwitch(const std::string &name, Direction d, bool on) override {
        FakeElement *e = Find(name, d);
        if (!e || !e->has_switch) return false;
        e->on = on;
        return true;
    }

private:
    // The lookup does not insert, unlike FakeCard's operator(). Asking for an unknown element
    // therefore fails instead of adding one.
    FakeElement *Find(const std::string &name, Direction d) {
        auto it = card_.elements.find({name, d});
        return it == card_.elements.end() ? nullptr : &it->second;
    }
    // A reference, so every write lands in the test's own card. The card must outlive the mixer.
    FakeCard &card_;
};

// Mixer device i is cards[i]; every device asked for is noted in opened.
inline TMixerOpener FakeCards(std::vector<FakeCard *> cards, std::vector<int> *opened = nullptr) {
    // The card pointers are copied into the opener, but the cards themselves must outlive every
    // opener and mixer made from them.
    return [cards, opened](int device) -> std::unique_ptr<TMixerDevice> {
        // The device is noted before the range check, so out-of-range requests appear in opened
        // too.
        if (opened) opened->push_back(device);
        // Negative or past-the-end indexes give no device, as a missing card would.
        if (device < 0 || device >= static_cast<int>(cards.size())) return nullptr;
        return std::make_unique<FakeMixer>(*cards[device]);
    };
}

}  // namespace zv::test
