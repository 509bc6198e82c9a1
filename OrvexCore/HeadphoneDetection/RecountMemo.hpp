#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace orvex {

// Values that one recount of a growing set computed and the next recount asks for again, by an
// ordered key. Lookups come mostly in ascending key order, so each starts where the last hit
// ended. New entries wait in a short list of their own and join the main one only once they are
// a fair share of it, so that a recount copies the list only now and then; entries the last
// recount did not ask for go at the same time, so the memo holds about what one recount asks.
template <typename Key, typename Value>
class RecountMemo {
public:
    struct Entry {
        Key key;
        Value value;
        uint64_t lastAsked = 0;
    };

    void beginRecount() {
        ++recount_;
        cursor_ = 0;
        if (fresh_.size() < 32 + entries_.size() / 4) return;
        const auto stale = [this](const Entry& e) { return e.lastAsked + 1 < recount_; };
        std::erase_if(entries_, stale);
        std::erase_if(fresh_, stale);
        std::vector<Entry> merged;
        merged.reserve(entries_.size() + fresh_.size());
        std::merge(entries_.begin(), entries_.end(), fresh_.begin(), fresh_.end(), std::back_inserter(merged),
                   byKey);
        entries_.swap(merged);
        fresh_.clear();
    }

    // The value noted under `key` for which accepts(value) holds, marked as asked for; or null.
    template <typename Accepts>
    const Value* find(const Key& key, Accepts accepts) {
        Entry* hit = nullptr;
        if (cursor_ < entries_.size() && entries_[cursor_].key == key && accepts(entries_[cursor_].value)) {
            hit = &entries_[cursor_];
        } else if (auto it = search(entries_, key, accepts); it != entries_.end()) {
            hit = &*it;
        }
        if (hit) {
            cursor_ = static_cast<size_t>(hit - entries_.data()) + 1;
        } else if (auto it = search(fresh_, key, accepts); it != fresh_.end()) {
            hit = &*it;
        }
        if (!hit) return nullptr;
        hit->lastAsked = recount_;
        return &hit->value;
    }
    const Value* find(const Key& key) {
        return find(key, [](const Value&) { return true; });
    }

    void note(const Key& key, const Value& value) {
        Entry e{key, value, recount_};
        fresh_.insert(std::upper_bound(fresh_.begin(), fresh_.end(), e, byKey), std::move(e));
    }

    size_t size() const { return entries_.size() + fresh_.size(); }

private:
    static bool byKey(const Entry& x, const Entry& y) { return x.key < y.key; }

    template <typename Accepts>
    static typename std::vector<Entry>::iterator search(std::vector<Entry>& list, const Key& key, Accepts& accepts) {
        auto it = std::lower_bound(list.begin(), list.end(), key, [](const Entry& e, const Key& k) { return e.key < k; });
        for (; it != list.end() && it->key == key; ++it) {
            if (accepts(it->value)) return it;
        }
        return list.end();
    }

    std::vector<Entry> entries_;  // by key
    std::vector<Entry> fresh_;    // noted since the last merge, by key
    uint64_t recount_ = 0;
    size_t cursor_ = 0;  // after the last hit in entries_
};

}  // namespace orvex
