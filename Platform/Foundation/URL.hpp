#pragma once

#include <optional>
#include <string>

namespace orvex {

// An absolute URL with a scheme and a host.
class URL {
public:
    // Nothing for text that is not an absolute URL with a host.
    static std::optional<URL> string(const std::string& text);

    const std::string& absoluteString() const { return text_; }
    // Lower-case ("https").
    const std::string& scheme() const { return scheme_; }
    // Without the brackets of an IPv6 literal ("::1").
    const std::string& host() const { return host_; }

    // The URL with one more path component ("…/base" + "name" is "…/base/name").
    URL appendingPathComponent(const std::string& component) const;

    // 127.0.0.0/8, ::1 or "localhost".
    bool isLoopback() const;

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    URL() = default;
    std::string text_;
    std::string scheme_;
    std::string host_;
};

}  // namespace orvex
