#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace orvex {

// The backend client's errors.
class SDKError : public std::exception {
public:
    enum class Case { invalidAPIKey, notInitialized, quotaExceeded };

    static SDKError invalidAPIKey() { return SDKError(Case::invalidAPIKey); }
    static SDKError notInitialized() { return SDKError(Case::notInitialized); }
    static SDKError quotaExceeded() { return SDKError(Case::quotaExceeded); }

    explicit SDKError(Case value);

    Case value() const { return value_; }
    std::string errorDescription() const { return description_; }
    std::string localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const SDKError& other) const { return value_ == other.value_; }

private:
    Case value_;
    std::string description_;
};

// The backend refused an upload request for good, with this HTTP status.
class MotionUploadPermanentError : public std::exception {
public:
    explicit MotionUploadPermanentError(int64_t status);
    int64_t status() const { return status_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int64_t status_;
    std::string description_;
};

// The host's API key cannot travel in a header as it stands: it holds a line break or another
// control character. No request is sent with it; the text never quotes the key.
class MalformedAPIKeyError : public std::exception {
public:
    const char* what() const noexcept override {
        return "The API key is not a valid header value: it holds a line break or another control character.";
    }
};

}  // namespace orvex

template <>
struct std::hash<orvex::SDKError> {
    std::size_t operator()(const orvex::SDKError& e) const noexcept {
        return std::hash<int>()(static_cast<int>(e.value()));
    }
};
