/*
 * Checks THashList, an owning table that keeps records in insertion order and finds them by a
 * 32-bit key, and TNumHashList, a keyed table where a new value with the same key hides the older
 * one. Both call an OnDelete handler when a record leaves, and the tests count those calls through
 * replacement, Clear, destruction and TNumHashList's Remove.
 */
#include <gtest/gtest.h>

#include "client/foundation/HashList.h"

namespace zv {
namespace {

struct Rec {
    std::string name;
};

std::vector<uint32_t> Keys(const THashList<Rec> &list) {
    std::vector<uint32_t> keys;
    for (auto &e : list) keys.push_back(e.key);
    return keys;
}

TEST(THashList, KeepsInsertionOrderAndReplacesInPlace) {
    std::vector<std::string> deleted;
    THashList<Rec> list;
    list.OnDelete = [&](uint32_t, Rec &r) { deleted.push_back(r.name); };
    list.Add(3, std::make_unique<Rec>(Rec{"c"}));
    list.Add(1, std::make_unique<Rec>(Rec{"a"}));
    // 259 is 256 + 3, in the same bucket as 3, so lookups and replacement must tell apart two keys
    // chained in one bucket.
    list.Add(259, std::make_unique<Rec>(Rec{"same bucket as 3"}));
    list.AddFirst(7, std::make_unique<Rec>(Rec{"first"}));
    EXPECT_EQ(Keys(list), (std::vector<uint32_t>{7, 3, 1, 259}));

    // Replacing a key runs OnDelete on the old record, which is why deleted ends up holding "c"
    // then "a".
    list.Add(3, std::make_unique<Rec>(Rec{"c2"}));       // existing key: value replaced, place kept
    list.AddFirst(1, std::make_unique<Rec>(Rec{"a2"}));  // likewise for AddFirst
    EXPECT_EQ(Keys(list), (std::vector<uint32_t>{7, 3, 1, 259}));
    EXPECT_EQ(list.Find(3)->name, "c2");
    EXPECT_EQ(list.Find(259)->name, "same bucket as 3");
    EXPECT_EQ(deleted, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(list.Count(), 4u);
}

TEST(THashList, RemoveUnlinksFromOrderAndTable) {
    THashList<Rec> list;
    // 0xFFFFFFFF checks that the largest key works when it is the last entry and is removed from
    // the tail.
    for (uint32_t k : {5u, 6u, 7u, 0xFFFFFFFFu}) list.Add(k, std::make_unique<Rec>(Rec{std::to_string(k)}));
    EXPECT_TRUE(list.Remove(5));            // first
    EXPECT_TRUE(list.Remove(0xFFFFFFFFu));  // last
    EXPECT_FALSE(list.Remove(5));
    EXPECT_EQ(Keys(list), (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(list.First()->key, 6u);
    EXPECT_EQ(list.Last()->key, 7u);
    EXPECT_EQ(list.Find(5), nullptr);
    EXPECT_TRUE(list.Remove(6));
    EXPECT_TRUE(list.Remove(7));
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.First(), nullptr);
    list.Add(8, std::make_unique<Rec>());
    EXPECT_EQ(Keys(list), (std::vector<uint32_t>{8}));
}

TEST(THashList, ClearRunsTheDeleteHandlerForEveryRecord) {
    int deleted = 0;
    {
        THashList<Rec> list;
        list.OnDelete = [&](uint32_t, Rec &) { ++deleted; };
        // Every key is a multiple of 256, so all 1000 land in one bucket, and Find must walk the
        // whole chain.
        for (uint32_t k = 0; k < 1000; ++k) list.Add(k * 256, std::make_unique<Rec>());  // one bucket
        EXPECT_EQ(list.Find(999 * 256) != nullptr, true);
        list.Clear();
        EXPECT_EQ(deleted, 1000);
        EXPECT_EQ(list.Count(), 0u);
        list.Add(1, std::make_unique<Rec>());
    }
    EXPECT_EQ(deleted, 1001);  // and the destructor clears what is left
}

TEST(TNumHashList, AddShadowsWithoutCheckingAndRemoveUncovers) {
    std::vector<int> deleted;
    TNumHashList<int> table(256);
    table.OnDelete = [&](int &v) { deleted.push_back(v); };
    // Add does not look for an existing key, so both values count. Find returns the newest, and
    // Locate gives a slot holding nullptr for an absent key. Remove drops the newest, so the older
    // value shows again, and Clear deletes what remains.
    table.Add(0xFFFFFFFF, 1);  // key taken as unsigned for the bucket
    table.Add(0xFFFFFFFF, 2);
    EXPECT_EQ(*table.Find(0xFFFFFFFF), 2);
    EXPECT_EQ(table.Count(), 2u);
    EXPECT_EQ(*table.Locate(12345), nullptr);
    EXPECT_TRUE(table.Remove(0xFFFFFFFF));
    EXPECT_EQ(*table.Find(0xFFFFFFFF), 1);
    table.Clear();
    EXPECT_EQ(deleted, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace zv
