#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvex {

// A bundle: a directory of resources, with an information dictionary for the host app's own
// bundle. `main()` is the host app, `kit()` the bundle that holds the kit's code: the kit is a
// static library, so that is the app's directory too, beside whose executable the app ships the
// kit's resource bundle.
class Bundle {
public:
    static std::shared_ptr<Bundle> main();
    static std::shared_ptr<Bundle> kit();
    // The bundle at `path`, or nullptr when no directory is there.
    static std::shared_ptr<Bundle> open(const std::string& path);

    explicit Bundle(std::string path, bool isMain = false);

    const std::string& bundlePath() const { return path_; }
    // The directory its resources are in (the bundle's own directory here); absent when that
    // directory is gone.
    std::optional<std::string> resourcePath() const;
    // The path of resource `name`.`ext` in `subdirectory` (empty: top level), if it exists.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& ext,
                                               const std::string& subdirectory = "") const;
    // A value of the information dictionary; only the main bundle has one.
    std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) const;
    // "CFBundleIdentifier" of the information dictionary.
    std::optional<std::string> bundleIdentifier() const { return objectForInfoDictionaryKey("CFBundleIdentifier"); }

private:
    std::string path_;
    bool isMain_ = false;
};

// The simulation face of the host app: where its bundle and the kit's bundle live, and what its
// information dictionary declares. Process-wide; a test environment resets it to the defaults:
// the main bundle and the kit bundle are the executable's directory, and the dictionary
// declares "NSMotionUsageDescription" and the identifier "com.orvex.ExampleHost".
class SimulatedHostApp {
public:
    static std::shared_ptr<SimulatedHostApp> shared();
    SimulatedHostApp();

    std::string mainBundlePath() const;
    void setMainBundlePath(std::string path);
    std::string kitBundlePath() const;
    void setKitBundlePath(std::string path);

    std::optional<std::string> infoValue(const std::string& key) const;
    void setInfoValue(const std::string& key, std::string value);
    void removeInfoValue(const std::string& key);

    static constexpr const char* defaultMotionUsageDescription =
        "Counts your repetitions from the motion of your earbuds and watch.";
    static constexpr const char* defaultBundleIdentifier = "com.orvex.ExampleHost";

private:
    mutable std::mutex mutex_;
    std::string mainBundlePath_;
    std::string kitBundlePath_;
    std::map<std::string, std::string> info_;
};

}  // namespace orvex
