/*
 * Formats log lines and writes them to standard output or to an installed sink. The public calls
 * go through located, which adds the call site, or through plain, which does not; both test the
 * level, build the whole line and pass it to emit. The level is an atomic read without a lock,
 * while the sink and the writing share one mutex, so lines from several threads do not mix.
 */
#include "OrvexCore/Model/OrvexLogger.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "Platform/Runtime/Clock.hpp"

namespace orvex {

// Relaxed access is enough for this value because no other data is published through it; a thread
// may briefly see the previous level.
std::atomic<int> OrvexLogger::level_{rawValue(OrvexLogLevel::standard)};

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

OrvexLogger::Sink& sinkSlot() {
    static OrvexLogger::Sink sink;
    return sink;
}

// A line passes when the current level is at least the one it needs. At standard (2), warnings (2)
// and errors (1) pass and info (3) does not; at none (0) even errors are dropped, since they need
// minimal.
bool passes(OrvexLogLevel needed) {
    return OrvexLogger::logLevel() >= needed;
}

// "HH:mm:ss.SSS" in the local time zone. The date is taken in whole milliseconds first: the
// fraction of a date in seconds is rarely exact, and truncating it directly would show .517
// for a date at .518 about half the time.
std::string timeOfDay() {
    double ms = std::floor(Clock::now().timeIntervalSince1970() * 1000.0);
    if (!std::isfinite(ms)) ms = 0.0;
    // Splits whole milliseconds into seconds and a remainder: 61518 gives 61 and 518. Using floor
    // rather than a truncating cast keeps the remainder positive before 1970, so -1 gives -1 and
    // 999.
    double whole = std::floor(ms / 1000.0);
    auto secs = static_cast<std::time_t>(whole);
    int millis = static_cast<int>(ms - whole * 1000.0);
    if (millis < 0) millis = 0;
    if (millis > 999) millis = 999;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

std::string_view lastPathComponent(std::string_view file) {
    auto slash = file.rfind('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// The sink runs while the mutex is held, so it must not log or call setSink itself: std::mutex is
// not recursive, and the thread would wait for itself.
void emit(const std::string& line) {
    std::lock_guard<std::mutex> guard(sinkMutex());
    if (sinkSlot()) {
        sinkSlot()(line);
        return;
    }
    // The newline is joined on first so that each line goes out in one write, and the flush makes
    // it visible at once.
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void located(OrvexLogLevel needed, const char* prefix, std::string_view message,
             std::string_view file, std::string_view function, int64_t line, bool withFunction) {
    if (!passes(needed)) return;
    std::string out(prefix);
    out += timeOfDay();
    out += "] ";
    out += lastPathComponent(file);
    out += ':';
    out += std::to_string(line);
    if (withFunction) {
        out += ' ';
        out += function;
    }
    out += " - ";
    out += message;
    emit(out);
}

void plain(const char* prefix, std::string_view message) {
    if (!passes(OrvexLogLevel::debug)) return;
    std::string out(prefix);
    out += timeOfDay();
    out += "] - ";
    out += message;
    emit(out);
}

constexpr const char* kError = "❌ Orvex [";
constexpr const char* kWarning = "⚠️ Orvex [";
constexpr const char* kInfo = "ℹ️ Orvex [";
constexpr const char* kDebug = "🔍 Orvex [";
constexpr const char* kMotion = "🏃 Orvex Motion [";
constexpr const char* kConnectivity = "📡 Orvex Connectivity [";

}  // namespace

OrvexLogLevel OrvexLogger::logLevel() {
    return static_cast<OrvexLogLevel>(level_.load(std::memory_order_relaxed));
}

void OrvexLogger::setLogLevel(OrvexLogLevel level) {
    level_.store(rawValue(level), std::memory_order_relaxed);
}

bool OrvexLogger::isDebugEnabled() { return logLevel() == OrvexLogLevel::debug; }

void OrvexLogger::setIsDebugEnabled(bool enabled) {
    setLogLevel(enabled ? OrvexLogLevel::debug : OrvexLogLevel::standard);
}

// Cuts the signature at its first parenthesis, then keeps what follows the last colon or space.
// "void orvex::Session::start(int)" becomes "void orvex::Session::start", then "start", and
// returns as "start()".
std::string OrvexLogger::functionName(const std::source_location& loc) {
    std::string_view sig = loc.function_name();
    auto paren = sig.find('(');
    std::string_view head = paren == std::string_view::npos ? sig : sig.substr(0, paren);
    auto sep = head.find_last_of(": ");
    if (sep != std::string_view::npos) head = head.substr(sep + 1);
    return std::string(head) + "()";
}

// Defines both overloads of one log call. The source_location form tests the level before located
// does, because functionName builds a string that a dropped line should not pay for.
#define ORVEX_LOCATED(name, level, prefix, withFunction)                                          \
    void OrvexLogger::name(std::string_view message, std::source_location loc) {                  \
        if (!passes(level)) return;                                                               \
        located(level, prefix, message, loc.file_name(),                                          \
                withFunction ? functionName(loc) : std::string(), loc.line(), withFunction);      \
    }                                                                                             \
    void OrvexLogger::name(std::string_view message, std::string_view file,                       \
                           std::string_view function, int64_t line) {                             \
        located(level, prefix, message, file, function, line, withFunction);                      \
    }

ORVEX_LOCATED(error, OrvexLogLevel::minimal, kError, false)
ORVEX_LOCATED(warning, OrvexLogLevel::standard, kWarning, false)
ORVEX_LOCATED(info, OrvexLogLevel::verbose, kInfo, false)
ORVEX_LOCATED(debug, OrvexLogLevel::debug, kDebug, true)

#undef ORVEX_LOCATED

void OrvexLogger::motion(std::string_view message) { plain(kMotion, message); }
void OrvexLogger::connectivity(std::string_view message) { plain(kConnectivity, message); }
void OrvexLogger::audit(std::string_view) {}

// Takes the same mutex as emit, so once this returns no thread is still inside the previous sink.
void OrvexLogger::setSink(Sink sink) {
    std::lock_guard<std::mutex> guard(sinkMutex());
    sinkSlot() = std::move(sink);
}

}  // namespace orvex
