#include "Platform/Runtime/TestEnvironment.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "Platform/Foundation/Files.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {
namespace {

std::filesystem::path makeTemporaryDirectory() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "orvex-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "TestEnvironment: cannot create a temporary data root under %s\n", base.c_str());
        std::abort();
    }
    return pattern;
}

}  // namespace

TestEnvironment::TestEnvironment(Date start)
    : documents_(makeTemporaryDirectory()),
      previousDocuments_(Files::documentsDirectory()),
      scheduler_(std::make_shared<VirtualScheduler>(start)) {
    Files::setDocumentsDirectory(documents_);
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
    Files::setDocumentsDirectory(previousDocuments_);
    std::error_code ec;
    std::filesystem::remove_all(documents_, ec);
}

}  // namespace orvex
