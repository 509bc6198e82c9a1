#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace orvex {

enum class OrvexLogLevel : int {
    none = 0,
    minimal = 1,
    standard = 2,
    verbose = 3,
    debug = 4,
};

constexpr int rawValue(OrvexLogLevel level) { return static_cast<int>(level); }
constexpr std::optional<OrvexLogLevel> logLevelFromRawValue(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<OrvexLogLevel>(raw);
}
constexpr auto operator<=>(OrvexLogLevel a, OrvexLogLevel b) { return rawValue(a) <=> rawValue(b); }

// The kit's one logger. The level test comes first: a line that is not printed costs nothing
// beyond it. Lines go to standard output unless a test installs a sink.
class OrvexLogger {
public:
    using Sink = std::function<void(const std::string& line)>;

    static OrvexLogLevel logLevel();
    static void setLogLevel(OrvexLogLevel level);
    static bool isDebugEnabled();
    // true selects debug; false selects standard, whatever the level was.
    static void setIsDebugEnabled(bool enabled);

    static void error(std::string_view message,
                      std::source_location loc = std::source_location::current());
    static void warning(std::string_view message,
                        std::source_location loc = std::source_location::current());
    static void info(std::string_view message,
                     std::source_location loc = std::source_location::current());
    static void debug(std::string_view message,
                      std::source_location loc = std::source_location::current());

    // Explicit call-site forms.
    static void error(std::string_view message, std::string_view file, std::string_view function,
                      int64_t line);
    static void warning(std::string_view message, std::string_view file, std::string_view function,
                        int64_t line);
    static void info(std::string_view message, std::string_view file, std::string_view function,
                     int64_t line);
    static void debug(std::string_view message, std::string_view file, std::string_view function,
                      int64_t line);

    static void motion(std::string_view message);
    static void connectivity(std::string_view message);

    // Audit lines of the backend client and analytics: accepted, never printed.
    static void audit(std::string_view message);

    // Replaces where lines go (nullptr restores standard output). For tests.
    static void setSink(Sink sink);

    // The short function name a call site gets: "startWorkout()" for any signature of
    // `...::startWorkout(...)`.
    static std::string functionName(const std::source_location& loc);

private:
    static std::atomic<int> level_;
};

}  // namespace orvex
