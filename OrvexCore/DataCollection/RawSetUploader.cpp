#include "OrvexCore/DataCollection/RawSetUploader.hpp"

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<RawSetUploader> RawSetUploader::shared() {
    static SharedInstance<RawSetUploader> instance("RawSetUploader", [] { return std::make_shared<RawSetUploader>(); });
    return instance.get();
}

void RawSetUploader::drain() { ++drainRequests_; }

}  // namespace orvex
