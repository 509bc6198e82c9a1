#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "Platform/Foundation/UserDefaults.hpp"

namespace orvex {

// The two devices that share this process: the phone and its paired watch.
enum class LinkSide { phone, watch };

inline LinkSide counterpart(LinkSide side) { return side == LinkSide::phone ? LinkSide::watch : LinkSide::phone; }
inline std::string_view linkSideName(LinkSide side) { return side == LinkSide::phone ? "phone" : "watch"; }

// The side's own temporary directory, "Link/<side>/tmp" under the app data root, created on
// each call (a failure leaves it missing; writes into it then fail and say so).
std::filesystem::path temporaryDirectory(LinkSide side);

// The side's user defaults: the phone's standard store, or the watch app's own.
std::shared_ptr<UserDefaults> userDefaults(LinkSide side);

}  // namespace orvex
