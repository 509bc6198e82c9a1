/*
 * Finds resource directories on disk and answers lookups in them, with the app's paths and
 * information dictionary held in one process-wide object behind a mutex. Bundle::main() and
 * Bundle::kit() copy their path from that object when called, so a later path change reaches only
 * bundles made afterwards. Dictionary values are looked up at each call instead, so a main bundle
 * already handed out sees later edits.
 */
#include "Platform/Devices/AppBundle.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace fs = std::filesystem;

namespace {

bool isDirectory(const std::string& path) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as no directory instead
    // of throwing.
    return !path.empty() && fs::is_directory(path, ec);
}

std::string executableDirectory() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable link the working directory stands in; if that fails too, the result is
    // empty, which isDirectory() rejects.
    if (ec) return fs::current_path(ec).string();
    return exe.parent_path().string();
}

}  // namespace

std::shared_ptr<Bundle> Bundle::main() {
    return std::make_shared<Bundle>(SimulatedHostApp::shared()->mainBundlePath(), true);
}

std::shared_ptr<Bundle> Bundle::kit() {
    // Not marked as main, so dictionary lookups on it give nothing even while it shares the app's
    // directory.
    return std::make_shared<Bundle>(SimulatedHostApp::shared()->kitBundlePath());
}

std::shared_ptr<Bundle> Bundle::open(const std::string& path) {
    if (!isDirectory(path)) return nullptr;
    return std::make_shared<Bundle>(path);
}

Bundle::Bundle(std::string path, bool isMain) : path_(std::move(path)), isMain_(isMain) {}

std::optional<std::string> Bundle::resourcePath() const {
    if (!isDirectory(path_)) return std::nullopt;
    return path_;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& ext,
                                                   const std::string& subdirectory) const {
    if (!isDirectory(path_)) return std::nullopt;
    fs::path candidate(path_);
    if (!subdirectory.empty()) candidate /= subdirectory;
    // With subdirectory "Sounds", name "beep" and ext "wav" this yields <bundle>/Sounds/beep.wav;
    // an empty ext adds no dot.
    candidate /= ext.empty() ? name : name + "." + ext;
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return std::nullopt;
    return candidate.string();
}

std::optional<std::string> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    if (!isMain_) return std::nullopt;
    return SimulatedHostApp::shared()->infoValue(key);
}

std::shared_ptr<SimulatedHostApp> SimulatedHostApp::shared() {
    static SharedInstance<SimulatedHostApp> instance("SimulatedHostApp",
                                                     [] { return std::make_shared<SimulatedHostApp>(); });
    return instance.get();
}

SimulatedHostApp::SimulatedHostApp()
    : mainBundlePath_(executableDirectory()),
      // The kit is linked into the app, so its code's bundle is the app's: its resources are the
      // resource bundle the app ships beside its executable.
      kitBundlePath_(executableDirectory()),
      info_{{"NSMotionUsageDescription", defaultMotionUsageDescription},
            {"CFBundleIdentifier", defaultBundleIdentifier}} {}

std::string SimulatedHostApp::mainBundlePath() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returned as a copy made under the lock, so a later setter cannot change the string the
    // caller holds.
    return mainBundlePath_;
}

void SimulatedHostApp::setMainBundlePath(std::string path) {
    std::lock_guard<std::mutex> guard(mutex_);
    mainBundlePath_ = std::move(path);
}

std::string SimulatedHostApp::kitBundlePath() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return kitBundlePath_;
}

void SimulatedHostApp::setKitBundlePath(std::string path) {
    std::lock_guard<std::mutex> guard(mutex_);
    kitBundlePath_ = std::move(path);
}

std::optional<std::string> SimulatedHostApp::infoValue(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = info_.find(key);
    // A missing key gives nullopt, which differs from a key declared with an empty value.
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

void SimulatedHostApp::setInfoValue(const std::string& key, std::string value) {
    std::lock_guard<std::mutex> guard(mutex_);
    info_[key] = std::move(value);
}

void SimulatedHostApp::removeInfoValue(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    info_.erase(key);
}

}  // namespace orvex
