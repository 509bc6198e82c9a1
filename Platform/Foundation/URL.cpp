/*
 * Parses and edits absolute URLs with libcurl's URL API. URL::string fills the text, scheme and
 * host together, and the other methods work from those stored parts.
 */
#include "Platform/Foundation/URL.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace orvex {

namespace {

// Owns the curl handle, so it must not be copied. get returns its own copy of a part and frees
// curl's string.
struct UrlHandle {
    CURLU* url = curl_url();
    ~UrlHandle() { curl_url_cleanup(url); }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
};

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<URL> URL::string(const std::string& text) {
    UrlHandle h;
    if (!h.url) return std::nullopt;
    // The flag admits schemes curl does not know; URLSession::send does its own scheme check.
    if (curl_url_set(h.url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    auto scheme = h.get(CURLUPART_SCHEME);
    auto host = h.get(CURLUPART_HOST);
    // Read back from curl, so the stored text may differ in form from the input.
    auto full = h.get(CURLUPART_URL);
    if (!scheme || !host || host->empty() || !full) return std::nullopt;
    URL url;
    url.text_ = *full;
    url.scheme_ = lowered(*scheme);
    std::string bare = lowered(*host);
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    url.host_ = bare;
    return url;
}

URL URL::appendingPathComponent(const std::string& component) const {
    UrlHandle h;
    if (!h.url || curl_url_set(h.url, CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return *this;
    std::string path = h.get(CURLUPART_PATH).value_or("/");
    // "/base" and "/base/" both lead to "/base/name".
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
    if (curl_url_set(h.url, CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) != CURLUE_OK) return *this;
    // Scheme and host carry over, since only the path changes. When curl refuses a step above, the
    // URL is returned unchanged.
    URL out = *this;
    out.text_ = h.get(CURLUPART_URL).value_or(text_);
    return out;
}

bool URL::isLoopback() const {
    if (host_ == "localhost" || host_ == "::1") return true;
    // A dotted IPv4 literal of four decimal parts whose first is 127.
    int parts = 0;
    size_t pos = 0;
    std::string first;
    // With <= a trailing dot yields one more, empty part, so "127.0.0.1." is refused.
    while (pos <= host_.size()) {
        size_t dot = host_.find('.', pos);
        std::string part = host_.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        // At most three digits also keeps stoi within range.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        if (std::stoi(part) > 255) return false;
        if (parts == 0) first = part;
        ++parts;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts == 4 && first == "127";
}

}  // namespace orvex
