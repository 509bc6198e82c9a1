#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace orvex {

// An append-only per-sample series kept in fixed blocks of 4,096 values. A growing vector moves
// its whole content to a fresh block at every growth step, and for a long set those blocks are
// fresh pages each time; here every value is written once, where it stays.
template <typename T>
class ChunkedSeries {
    static_assert(std::is_trivially_copyable_v<T>, "values are copied out as plain data");

public:
    static constexpr std::size_t chunkShift = 12;
    static constexpr std::size_t chunkSize = std::size_t{1} << chunkShift;

    ChunkedSeries() = default;
    ChunkedSeries(ChunkedSeries&&) noexcept = default;
    ChunkedSeries& operator=(ChunkedSeries&&) noexcept = default;

    void push_back(const T& value) {
        if ((size_ & (chunkSize - 1)) == 0 && (size_ >> chunkShift) == chunks_.size()) {
            chunks_.emplace_back(new T[chunkSize]);
        }
        chunks_[size_ >> chunkShift][size_ & (chunkSize - 1)] = value;
        ++size_;
    }
    // Empties the series; its blocks are kept for the values that follow.
    void clear() noexcept { size_ = 0; }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t k) noexcept { return chunks_[k >> chunkShift][k & (chunkSize - 1)]; }
    const T& operator[](std::size_t k) const noexcept { return chunks_[k >> chunkShift][k & (chunkSize - 1)]; }
    const T& front() const noexcept { return (*this)[0]; }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    // Copies the `count` values from `from` on to `out`.
    void copyOut(std::size_t from, std::size_t count, T* out) const {
        while (count > 0) {
            const std::size_t inChunk = from & (chunkSize - 1);
            const std::size_t take = std::min(count, chunkSize - inChunk);
            std::copy_n(chunks_[from >> chunkShift].get() + inChunk, take, out);
            out += take;
            from += take;
            count -= take;
        }
    }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace orvex
