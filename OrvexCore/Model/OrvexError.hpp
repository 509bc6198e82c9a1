#pragma once

#include <cstdint>
#include <string>

namespace orvex {

// An error handed to a callback: where it comes from (the domain, "OrvexSDK" for the device
// gates), its code within that domain, and the text shown to the user. Typed errors of the kit
// (the motion permission's, for one) convert into this form when they are reported.
struct OrvexError {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;

    bool operator==(const OrvexError&) const = default;
};

}  // namespace orvex
