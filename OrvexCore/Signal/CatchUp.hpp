#pragma once

#include <cstddef>
#include <vector>

namespace orvex::signal {

// Brings a working copy of a growing live buffer up to date: cuts what was appended to the copy
// since `synced` (values of the live buffer it shares), then appends what the live buffer gained.
template <typename T>
void catchUp(std::vector<T>& copy, const std::vector<T>& live, size_t& synced) {
    copy.resize(synced);
    copy.insert(copy.end(), live.begin() + static_cast<std::ptrdiff_t>(synced), live.end());
    synced = live.size();
}

}  // namespace orvex::signal
