#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace telvora {

// A map from text to values that keeps insertion order (the order of our files) and still finds a
// key in constant time, so that ledgers of many thousands of faxes stay fast.
template <typename V> class OrderedMap {
public:
    using Item = std::pair<std::string, V>;
    using iterator = typename std::vector<Item>::iterator;
    using const_iterator = typename std::vector<Item>::const_iterator;

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    // Iteration in insertion order. Keys must not be changed through these iterators.
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    V* find(std::string_view key) {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    const V* find(std::string_view key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

    // Replaces the value of an existing key in its place, or appends a new key at the end.
    V& insertOrAssign(std::string key, V value) {
        if (V* existing = find(key)) {
            *existing = std::move(value);
            return *existing;
        }
        index_.emplace(key, items_.size());
        items_.emplace_back(std::move(key), std::move(value));
        return items_.back().second;
    }

    // Removes every item for which pred(item) holds, keeping the others in order.
    template <typename Pred> std::size_t eraseIf(Pred pred) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (pred(std::as_const(items_[i])))
                continue;
            if (kept != i)
                items_[kept] = std::move(items_[i]);
            ++kept;
        }
        const std::size_t removed = items_.size() - kept;
        if (removed == 0)
            return 0;
        items_.resize(kept);
        reindex();
        return removed;
    }

    void clear() {
        items_.clear();
        index_.clear();
    }

    void reserve(std::size_t n) {
        items_.reserve(n);
        index_.reserve(n);
    }

    bool operator==(const OrderedMap& other) const { return items_ == other.items_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };

    void reindex() {
        index_.clear();
        for (std::size_t i = 0; i < items_.size(); ++i)
            index_.emplace(items_[i].first, i);
    }

    std::vector<Item> items_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

} // namespace telvora
