#include <gtest/gtest.h>

#include "client/room/HtmlQueue.h"

namespace zv {
namespace {

using S = TPaneStep;

TEST(HtmlQueue, OtherPanesOvertakePublicLinesNewestFirstAndAPassTakesAll) {
    THtmlQueue q;
    q.QueueHtml("a", 1);
    q.QueueHtml("b", 1);
    q.QueueHtml("whisper", 2);
    q.QueueHtml("speaker", 3);
    q.QueueHtml("banner", 4);
    q.QueueHtml("lost", 5);
    q.QueueHtml("lost", 0);
    EXPECT_EQ(q.TakePass(), (std::vector<S>{{S::Clear, 4, ""},
                                            {S::Write, 4, "banner"},
                                            {S::Write, 3, "speaker"},
                                            {S::Write, 2, "whisper"},
                                            {S::Write, 1, "a"},
                                            {S::Write, 1, "b"}}));
    EXPECT_TRUE(q.Empty());
    EXPECT_TRUE(q.TakePass().empty());
}

// Counts run across passes: the public pane empties before its 500th line, then every 499; the
// speaker pane before its 20th, then every 19; auto-clear off keeps public lines. When a pass carries
// several lines, the pane empties before the first of them, so no line is wiped unseen.
TEST(HtmlQueue, PanesAreEmptiedByTheirCounts) {
    const auto clears_before = [](THtmlQueue &q, uint8_t pane, int lines, int per_pass) {
        std::vector<int> at;  // line numbers (1-based) a clear comes before
        int line = 0;
        while (line < lines) {
            for (int i = 0; i < per_pass && line + i < lines; ++i) q.QueueHtml("x", pane);
            for (const auto &s : q.TakePass()) {
                if (s.Action == S::Clear) at.push_back(line + 1);
                if (s.Action == S::Write) ++line;
            }
        }
        return at;
    };
    THtmlQueue pub;
    EXPECT_EQ(clears_before(pub, 1, 1500, 1), (std::vector<int>{500, 999, 1498}));
    THtmlQueue batched;  // passes of 7: lines 498..504 hold the 500th, 995..1001 the 999th, ...
    EXPECT_EQ(clears_before(batched, 1, 1500, 7), (std::vector<int>{498, 995, 1492}));
    THtmlQueue speaker;
    EXPECT_EQ(clears_before(speaker, 3, 60, 1), (std::vector<int>{20, 39, 58}));
    THtmlQueue kept;
    kept.SetAutoClear(false);
    EXPECT_TRUE(clears_before(kept, 1, 1200, 50).empty());
    THtmlQueue privately;
    EXPECT_TRUE(clears_before(privately, 2, 1200, 50).empty());
}

}  // namespace
}  // namespace zv
