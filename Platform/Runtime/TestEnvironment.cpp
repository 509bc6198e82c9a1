#include "Platform/Runtime/TestEnvironment.hpp"

#include <cstdio>
#include <exception>

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

TestEnvironment::TestEnvironment(Date start) : scheduler_(std::make_shared<VirtualScheduler>(start)) {
    previous_ = RuntimeDriver::install(scheduler_);
    // After the install, so instances made by a reset already live on the new clock.
    SharedInstances::resetAll();
}

TestEnvironment::~TestEnvironment() {
    // Services go while their driver is still installed, so their teardown may still post.
    try {
        SharedInstances::resetAll();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TestEnvironment: a shared-instance reset threw: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "TestEnvironment: a shared-instance reset threw\n");
    }
    scheduler_->discardPending();
    RuntimeDriver::install(previous_);
}

}  // namespace orvex
