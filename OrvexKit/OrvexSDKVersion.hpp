#pragma once

#include <string>

namespace orvex {

// The kit's version as the facade states it; apart from Orvex::version.
struct OrvexSDKVersion {
    OrvexSDKVersion() = delete;

    static constexpr const char* current = "2.5.2";
    static constexpr int major = 2;
    static constexpr int minor = 5;
    static constexpr int patch = 2;
    static std::string full();
    // The host app's "CFBundleVersion", else "unknown"; read at each call.
    static std::string buildNumber();
};

}  // namespace orvex
