#pragma once

#include <cstddef>
#include <vector>

namespace orvex {

// Per-sample series grow by a quarter instead of doubling: when a vector reallocates, its old and
// new blocks coexist, and a doubled block also stays up to half empty. Keeps at least `room`
// free places; the cost of appending stays linear.
template <typename T>
void growForRoom(std::vector<T>& series, std::size_t room) {
    const std::size_t n = series.size();
    series.reserve(n + n / 4 + room + 64);
}

// The test runs for every sample of every series, the growth rarely: only the test is inline.
template <typename T>
inline void keepRoomFor(std::vector<T>& series, std::size_t room) {
    if (series.capacity() - series.size() < room) growForRoom(series, room);
}

// The same policy for a series whose whole length is known: room for `count` values and a
// quarter more.
template <typename T>
void keepCapacityFor(std::vector<T>& series, std::size_t count) {
    if (series.capacity() < count) series.reserve(count + count / 4);
}

}  // namespace orvex
