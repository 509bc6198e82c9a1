/*
 * Builds each error's text once, in the constructor, so that what() can return a pointer into a
 * string that the exception object itself owns.
 */
#include "OrvexCore/DataCollection/SDKError.hpp"

namespace orvex {

namespace {

std::string describe(SDKError::Case value) {
    switch (value) {
        case SDKError::Case::invalidAPIKey: return "The API key was refused by the backend.";
        case SDKError::Case::notInitialized: return "The SDK is not initialized: no API key is set.";
        case SDKError::Case::quotaExceeded: return "The client's backend quota is used up.";
    }
    // Reached only by a value outside the enumeration, as each named case returns above.
    return "Backend error.";
}

}  // namespace

SDKError::SDKError(Case value) : value_(value), description_(describe(value)) {}

MotionUploadPermanentError::MotionUploadPermanentError(int64_t status)
    : status_(status), description_("The backend refused the upload for good (status " + std::to_string(status) + ").") {}

}  // namespace orvex
