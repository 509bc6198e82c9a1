/*
 * Sends HTTP requests with libcurl, blocking the caller until the answer is complete. send checks
 * the request, sets up a handle of its own and runs it, while callbacks gather headers and body
 * into a Transfer on its stack. A session's transfers share its cancel flag, which is tested
 * before the start and polled during the transfer. Failures surface as URLError, with curl's
 * result codes translated by codeFor.
 */
#include "Platform/Foundation/URLSession.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "Platform/Foundation/URL.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

std::string describe(URLError::Code code) {
    switch (code) {
        case URLError::Code::cancelled: return "The request was cancelled.";
        case URLError::Code::badURL: return "The URL is not valid.";
        case URLError::Code::timedOut: return "The request timed out.";
        case URLError::Code::unsupportedURL: return "The URL's scheme is not supported.";
        case URLError::Code::cannotFindHost: return "The server's host name could not be found.";
        case URLError::Code::cannotConnectToHost: return "Could not connect to the server.";
        case URLError::Code::networkConnectionLost: return "The network connection was lost.";
        case URLError::Code::notConnectedToInternet: return "The device is not connected to a network.";
        case URLError::Code::badServerResponse: return "The server's answer could not be used.";
        case URLError::Code::secureConnectionFailed: return "A secure connection to the server could not be made.";
        case URLError::Code::serverCertificateUntrusted: return "The server's certificate is not trusted.";
        // Leaves the switch for the general sentence below.
        case URLError::Code::unknown: break;
    }
    return "The request failed.";
}

// Compares without regard to case, so "content-type" matches "Content-Type". The size test must
// come first, as std::equal would otherwise read past the end of a shorter b. The unsigned char
// parameters keep tolower's argument in its valid range.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Runs curl's process-wide setup once, even when several threads send their first request
// together. It has to come before curl_easy_init.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

URLError::Code codeFor(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: return URLError::Code::timedOut;
        case CURLE_COULDNT_CONNECT: return URLError::Code::cannotConnectToHost;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return URLError::Code::cannotFindHost;
        case CURLE_UNSUPPORTED_PROTOCOL: return URLError::Code::unsupportedURL;
        case CURLE_URL_MALFORMAT: return URLError::Code::badURL;
        // Results from onProgress returning 1.
        case CURLE_ABORTED_BY_CALLBACK: return URLError::Code::cancelled;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: return URLError::Code::networkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING: return URLError::Code::badServerResponse;
        case CURLE_PEER_FAILED_VERIFICATION: return URLError::Code::serverCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return URLError::Code::secureConnectionFailed;
        // For these send adds curl's own text, since the code alone says little.
        default: return URLError::Code::unknown;
    }
}

// What the callbacks share with send. The cancelled pointer must be set before the transfer runs,
// because onProgress follows it without a null check.
struct Transfer {
    URLSession::Result result;
    bool inHeaders = true;
    const std::atomic<bool>* cancelled = nullptr;
};

// The body may arrive in several pieces, so each is appended. Returning a count other than the one
// received would make curl abort the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->result.body.append(data, size * count);
    return size * count;
}

// Curl hands over one complete header line per call. As in onBody, the full count must be returned
// on every path, also for lines that are skipped.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after an interim 1xx answer) starts a fresh header block.
        t->result.response.headers.fields.clear();
        return size * count;
    }
    auto colon = line.find(':');
    // The blank line that ends the header block has no colon and is dropped here.
    if (colon == std::string::npos) return size * count;
    std::string name = line.substr(0, colon);
    // Skips blanks after the colon: "Age:  5" is stored as "Age" and "5", and a header with
    // nothing after the colon gets an empty value. Repeated names are kept as separate entries in
    // order of arrival.
    size_t start = line.find_first_not_of(" \t", colon + 1);
    t->result.response.headers.fields.emplace_back(name, start == std::string::npos ? "" : line.substr(start));
    return size * count;
}

// A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK. Curl decides when to call
// this, so a cancellation can take effect with some delay.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->cancelled->load() ? 1 : 0;
}

// Frees the handle and the header list on every way out of send, exceptions included. Curl does
// not copy the list, so it has to live until the transfer is over. Must not be copied.
struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

// Every header line goes out as given, so a CR or LF in it would start a header of its own.
void checkHeaders(const HTTPHeaders& headers) {
    for (const auto& [name, value] : headers.fields) {
        // Neither the name nor the value is quoted: either may be a secret or hold line breaks.
        if (!isHTTPToken(name)) throw URLError(URLError::Code::unknown, "a header name is not an HTTP token");
        if (!isSafeHeaderValue(value)) {
            throw URLError(URLError::Code::unknown, "the value of the header " + name + " holds CR, LF or NUL");
        }
    }
}

}  // namespace

// Accepts the token characters of HTTP: "X-Id" passes, while "X Id" and an empty name do not. Used
// for header names and for the request method.
bool isHTTPToken(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // The ASCII test comes first because isalnum depends on the locale for higher bytes.
        return c < 0x80 && (std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos);
    });
}

bool isSafeHeaderValue(std::string_view value) {
    // The length 3 is needed: without it the view would end at the NUL and that character would
    // not be searched for. An empty value passes.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Joins the general sentence and the detail, for example "The URL's scheme is not supported.
// (ftp)". The body reads the member detail_, as the parameter has been moved from.
URLError::URLError(Code code, std::string detail)
    : code_(code), detail_(std::move(detail)) {
    description_ = describe(code_);
    if (!detail_.empty()) description_ += " (" + detail_ + ")";
}

// With repeated headers the first one is returned.
std::optional<std::string> HTTPHeaders::value(const std::string& name) const {
    for (const auto& [n, v] : fields) {
        if (sameName(n, name)) return v;
    }
    return std::nullopt;
}

// Removes all entries of that name in whatever case, then appends one, so a replaced header moves
// to the end.
void HTTPHeaders::set(const std::string& name, std::string value) {
    fields.erase(std::remove_if(fields.begin(), fields.end(), [&](const auto& f) { return sameName(f.first, name); }),
                 fields.end());
    fields.emplace_back(name, std::move(value));
}

std::shared_ptr<URLSession> URLSession::shared() {
    static SharedInstance<URLSession> instance("URLSession", [] { return std::make_shared<URLSession>(); });
    return instance.get();
}

URLSession::URLSession(URLSessionConfiguration configuration) : configuration_(configuration) {}

// Stops running transfers at their next onProgress call and makes later sends fail at once, since
// the flag is not cleared here.
void URLSession::invalidateAndCancel() { cancelled_->store(true); }

URLSession::Result URLSession::send(const URLRequest& request) const {
    // The checks from here to checkHeaders run before curl is set up, so a refused request causes
    // no network traffic.
    if (cancelled_->load()) throw URLError(URLError::Code::cancelled);
    auto url = URL::string(request.url);
    if (!url) throw URLError(URLError::Code::badURL);
    // URL keeps its scheme in lower case, so a plain comparison is enough for "HTTPS" too.
    if (url->scheme() != "http" && url->scheme() != "https") throw URLError(URLError::Code::unsupportedURL, url->scheme());
    if (!isHTTPToken(request.httpMethod)) throw URLError(URLError::Code::unknown, "the method is not an HTTP token");
    checkHeaders(request.headers);

    globalInit();
    EasyHandle easy;
    if (!easy.curl) throw URLError(URLError::Code::unknown);
    CURL* c = easy.curl;
    Transfer transfer;
    transfer.cancelled = cancelled_.get();

    curl_easy_setopt(c, CURLOPT_URL, url->absoluteString().c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx answer is returned to the caller like any other.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes curl require that the certificate matches the host name; VERIFYPEER checks its
    // chain.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for timeouts, which would be a problem in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);

    // The shorter of the two limits wins, and a value of zero or less counts as 60 seconds: a
    // request with 0 and a configuration with 30 gives 30.
    const double limit = std::min(request.timeoutInterval > 0 ? request.timeoutInterval : 60.0,
                                  configuration_.timeoutIntervalForRequest > 0 ? configuration_.timeoutIntervalForRequest : 60.0);
    // Rounded up and kept at 1 or more, because curl takes 0 as no time limit. 0.0004 seconds
    // becomes 1 ms.
    const long limitMs = std::max(1L, static_cast<long>(std::ceil(limit * 1000.0)));
    // Covers the whole transfer, connecting and body included, not just idle time.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limitMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limitMs);

    if (request.httpMethod == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.httpMethod == "HEAD") {
        // Sends HEAD and keeps curl from waiting for a body that will not come.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // Other methods such as PUT take the POST path with just the method name replaced, so they
        // send httpBody as well. For GET and HEAD the body is ignored.
        if (request.httpMethod != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // Curl keeps this pointer without copying, so the request's body must stay unchanged until
        // curl_easy_perform returns.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.httpBody.data());
        // The explicit size allows zero bytes in the body and an empty body.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody.size()));
    }

    bool hasContentType = false;
    for (const auto& [name, value] : request.headers.fields) {
        hasContentType = hasContentType || sameName(name, "Content-Type");
        // In curl's list "Name;" sends a header with an empty value, whereas "Name:" would
        // suppress it.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    // curl would otherwise add its own form type and wait for a 100-continue on larger bodies.
    if (!hasContentType) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);

    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // Without this curl does not call onProgress, and a running transfer could not be cancelled.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    // The callbacks run inside this call. A status such as 404 still gives CURLE_OK, so callers
    // must look at statusCode.
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        const auto code = codeFor(rc);
        throw URLError(code, code == URLError::Code::unknown ? std::string(curl_easy_strerror(rc)) : std::string());
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Curl reports 0 when it received no status code.
    if (status < 100) throw URLError(URLError::Code::badServerResponse);
    transfer.result.response.statusCode = status;
    // The URL in curl's form, which may differ from request.url.
    transfer.result.response.url = url->absoluteString();
    // The move is written out because a member of a local is not moved implicitly; the body would
    // be copied.
    return std::move(transfer.result);
}

}  // namespace orvex
