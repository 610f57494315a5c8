// Integer-keyed tables of the catalogues and room tables: a bucket table for look-up and a list that
// keeps insertion order for iteration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zv {

// Bucket table from a 32-bit key to a value. Add does not look for an existing key; the newest node
// of a key shadows older ones.
template <class V>
class TNumHashList {
public:
    struct Node {
        Node *next;
        uint32_t key;
        V value;
    };
    // called with the value of every node removed or cleared
    std::function<void(V &)> OnDelete;

    explicit TNumHashList(size_t bucket_count = 256) : buckets_(bucket_count ? bucket_count : 1, nullptr) {}
    ~TNumHashList() { Clear(); }
    TNumHashList(const TNumHashList &) = delete;
    TNumHashList &operator=(const TNumHashList &) = delete;

    void Add(uint32_t key, V value) {
        Node *&head = buckets_[key % buckets_.size()];
        head = new Node{head, key, std::move(value)};
        ++count_;
    }
    // the link that points at the key's node, or the null link at the end of its chain
    Node **Locate(uint32_t key) {
        Node **link = &buckets_[key % buckets_.size()];
        while (*link && (*link)->key != key) link = &(*link)->next;
        return link;
    }
    V *Find(uint32_t key) {
        Node *n = *Locate(key);
        return n ? &n->value : nullptr;
    }
    bool Remove(uint32_t key) {
        Node **link = Locate(key);
        Node *n = *link;
        if (!n) return false;
        *link = n->next;
        --count_;
        if (OnDelete) OnDelete(n->value);
        delete n;
        return true;
    }
    void Clear() {
        for (auto &head : buckets_) {
            while (Node *n = head) {
                head = n->next;
                if (OnDelete) OnDelete(n->value);
                delete n;
            }
        }
        count_ = 0;
    }
    size_t Count() const { return count_; }
    size_t BucketCount() const { return buckets_.size(); }

private:
    std::vector<Node *> buckets_;
    size_t count_ = 0;
};

// Ordered map from a 32-bit key to an owned record. Iteration follows insertion order; replacing the
// value of a key keeps its place.
template <class T>
class THashList {
public:
    struct Entry {
        Entry *prev;
        uint32_t key;
        std::unique_ptr<T> value;
        Entry *next;
    };
    // called with each record just before the list lets go of it (removed, replaced or cleared)
    std::function<void(uint32_t key, T &value)> OnDelete;

    explicit THashList(size_t bucket_count = 256) : table_(bucket_count) {
        table_.OnDelete = [this](Entry *&e) {
            if (OnDelete && e->value) OnDelete(e->key, *e->value);
            delete e;
        };
    }
    ~THashList() { Clear(); }
    THashList(const THashList &) = delete;
    THashList &operator=(const THashList &) = delete;

    T *Add(uint32_t key, std::unique_ptr<T> value) { return Insert(key, std::move(value), false); }
    T *AddFirst(uint32_t key, std::unique_ptr<T> value) { return Insert(key, std::move(value), true); }

    T *Find(uint32_t key) const {
        Entry **e = const_cast<TNumHashList<Entry *> &>(table_).Find(key);
        return e ? (*e)->value.get() : nullptr;
    }
    bool Contains(uint32_t key) const { return Find(key) != nullptr; }

    bool Remove(uint32_t key) {
        Entry **found = table_.Find(key);
        if (!found) return false;
        Unlink(*found);
        return table_.Remove(key);
    }
    void Clear() {
        first_ = last_ = nullptr;
        table_.Clear();
    }
    size_t Count() const { return table_.Count(); }
    bool Empty() const { return Count() == 0; }
    Entry *First() const { return first_; }
    Entry *Last() const { return last_; }

    class iterator {
    public:
        explicit iterator(Entry *e) : e_(e) {}
        Entry &operator*() const { return *e_; }
        Entry *operator->() const { return e_; }
        iterator &operator++() {
            e_ = e_->next;
            return *this;
        }
        bool operator!=(const iterator &o) const { return e_ != o.e_; }
        bool operator==(const iterator &o) const { return e_ == o.e_; }

    private:
        Entry *e_;
    };
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(nullptr); }

private:
    T *Insert(uint32_t key, std::unique_ptr<T> value, bool front) {
        if (Entry **found = table_.Find(key)) {
            Entry *e = *found;
            if (OnDelete && e->value) OnDelete(key, *e->value);
            e->value = std::move(value);
            return e->value.get();
        }
        Entry *e = new Entry{nullptr, key, std::move(value), nullptr};
        if (front) {
            e->next = first_;
            if (first_) first_->prev = e;
            first_ = e;
            if (!last_) last_ = e;
        } else {
            e->prev = last_;
            if (last_) last_->next = e;
            last_ = e;
            if (!first_) first_ = e;
        }
        table_.Add(key, e);
        return e->value.get();
    }
    void Unlink(Entry *e) {
        (e->prev ? e->prev->next : first_) = e->next;
        (e->next ? e->next->prev : last_) = e->prev;
    }

    TNumHashList<Entry *> table_;
    Entry *first_ = nullptr;
    Entry *last_ = nullptr;
};

}  // namespace zv
