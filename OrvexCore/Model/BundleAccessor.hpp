#pragma once

#include <memory>

#include "Platform/Devices/AppBundle.hpp"

namespace orvex {

// Finds the kit's resource bundle. The bundle that holds the kit's code comes first when it
// carries the countdown sound in "Audio"; then a "OrvexSDK_OrvexCore.bundle" inside it, then one
// inside the host app; failing all, the kit's own bundle with a warning.
class BundleAccessor {
public:
    static constexpr const char* resourceBundleName = "OrvexSDK_OrvexCore";
    static constexpr const char* resourceBundleExtension = "bundle";
    static constexpr const char* soundName = "beep_3_long";
    static constexpr const char* soundExtension = "mp3";
    static constexpr const char* soundSubdirectory = "Audio";

    // Resolved on first use and kept (until a test environment resets it).
    static std::shared_ptr<Bundle> resourceBundle();
    // The lookup itself, with the two bundles it starts from.
    static std::shared_ptr<Bundle> findResourceBundle(const std::shared_ptr<Bundle>& frameworkBundle,
                                                      const std::shared_ptr<Bundle>& mainBundle);
};

}  // namespace orvex
