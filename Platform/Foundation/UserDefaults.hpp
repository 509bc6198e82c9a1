#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Files.hpp"

namespace orvex {

// A small persistent key-value store ("user defaults"). Each key is one file in the store's
// directory, replaced atomically on every write and sealed with its length and a CRC-32, so a
// damaged or half-written entry reads as absent and no other key is touched.
class UserDefaults {
public:
    // The app's store: "UserDefaults" under the app data root as it is when first used.
    static std::shared_ptr<UserDefaults> standard();
    // The paired watch app's own store, apart from the phone's in the same process:
    // "Watch/UserDefaults" under the app data root as it is when first used.
    static std::shared_ptr<UserDefaults> watchStandard();

    explicit UserDefaults(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }

    std::optional<Bytes> data(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;

    // Failures to write are reported, and the entry keeps its previous value.
    FileStatus setData(std::string_view key, const Bytes& value);
    FileStatus setString(std::string_view key, std::string_view value);
    void removeObject(std::string_view key);

private:
    std::filesystem::path pathFor(std::string_view key) const;

    std::filesystem::path directory_;
    mutable std::mutex mutex_;
};

}  // namespace orvex
