/*
 * Joins the three number constants into "2.5.2" without reading `current`, so a version change
 * must touch both.
 */
#include "OrvexKit/OrvexSDKVersion.hpp"

#include "Platform/Devices/AppBundle.hpp"

namespace orvex {

std::string OrvexSDKVersion::full() {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string OrvexSDKVersion::buildNumber() {
    return Bundle::main()->objectForInfoDictionaryKey("CFBundleVersion").value_or("unknown");
}

}  // namespace orvex
