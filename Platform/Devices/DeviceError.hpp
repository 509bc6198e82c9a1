#pragma once

#include <cstdint>
#include <string>

namespace orvex {

// A failure reported by a simulated platform service: its domain, its code there and the text a
// user would see.
struct DeviceError {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;

    bool operator==(const DeviceError&) const = default;
};

}  // namespace orvex
