#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/RuntimeDriver.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

namespace orvex {

// One test's world: installs a fresh VirtualScheduler and resets every shared instance, on
// construction and again on destruction, when it also puts back the driver it replaced. Work
// still pending at the end is dropped without running. The app data root
// (Files::documentsDirectory()) is a fresh, empty temporary directory for the test's life,
// removed with everything in it at the end. Use one per test, e.g. as a member of a gtest
// fixture; do not nest them.
class TestEnvironment {
public:
    explicit TestEnvironment(Date start = VirtualScheduler::defaultStartDate);
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    VirtualScheduler& scheduler() { return *scheduler_; }
    Date now() const { return scheduler_->now(); }
    std::size_t runUntilIdle() { return scheduler_->runUntilIdle(); }
    std::size_t advanceBy(double seconds) { return scheduler_->advanceBy(seconds); }
    std::size_t advanceTo(Date date) { return scheduler_->advanceTo(date); }
    const std::filesystem::path& documentsDirectory() const { return documents_; }

private:
    std::filesystem::path documents_;
    std::filesystem::path previousDocuments_;
    std::shared_ptr<VirtualScheduler> scheduler_;
    std::shared_ptr<RuntimeDriver> previous_;
};

}  // namespace orvex
