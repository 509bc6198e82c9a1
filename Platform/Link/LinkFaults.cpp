/*
 * Reads a fault plan from text such as "seed=7,drop=0.1,message.delay=0.5" and draws faults from
 * its rates. parse splits the list at commas and apply writes each item into the plan, from left
 * to right, so a later item overrides an earlier one; a single bad item discards the whole plan.
 * LinkFaultDice depends on nothing but its state, so the same starting state and rates give the
 * same faults in the same order.
 */
#include "Platform/Link/LinkFaults.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvex {

namespace {

// Both tables are indexed by the enumerator's value, so their order must follow the enumerations.
constexpr std::array<std::string_view, kLinkCarrierCount> kCarrierNames{
    "message", "messageData", "userInfo", "applicationContext", "file", "healthData"};
constexpr std::array<std::string_view, 7> kFaultNames{"none",  "drop",        "duplicate", "reorder",
                                                      "delay", "unreachable", "replyLost"};

// Points into the given rates so the caller can write through it; null means the name is unknown,
// which includes "none".
double* rateField(LinkFaultRates& rates, std::string_view fault) {
    if (fault == "drop") return &rates.drop;
    if (fault == "duplicate") return &rates.duplicate;
    if (fault == "reorder") return &rates.reorder;
    if (fault == "delay") return &rates.delay;
    if (fault == "unreachable") return &rates.unreachable;
    if (fault == "replyLost") return &rates.replyLost;
    return nullptr;
}

std::optional<double> parseNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string owned(text);
    char* end = nullptr;
    const double value = std::strtod(owned.c_str(), &end);
    // The whole text must be used, so "0.5x" fails. NaN has to be refused here, because it would
    // pass both range comparisons in apply.
    if (end != owned.c_str() + owned.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Returns false so that callers can report and leave in one statement; error may be null.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

bool apply(LinkFaultPlan& plan, std::string_view item, std::string* error) {
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return fail(error, "expected name=value in \"" + std::string(item) + "\"");
    const std::string_view name = item.substr(0, eq);
    const std::string_view valueText = item.substr(eq + 1);
    if (name == "seed") {
        uint64_t seed = 0;
        // Seeds are not read as doubles, which cannot hold every whole number above 2^53. The end
        // check refuses "1.5", where reading stops at the dot.
        const auto [ptr, ec] = std::from_chars(valueText.data(), valueText.data() + valueText.size(), seed);
        if (ec != std::errc{} || ptr != valueText.data() + valueText.size()) {
            return fail(error, "seed must be a whole number: \"" + std::string(valueText) + "\"");
        }
        plan.seed = seed;
        return true;
    }
    const auto value = parseNumber(valueText);
    if (!value) return fail(error, "not a number: \"" + std::string(valueText) + "\"");
    if (name == "delaySeconds") {
        if (*value < 0) return fail(error, "delaySeconds must not be negative");
        plan.delaySeconds = *value;
        return true;
    }
    if (*value < 0.0 || *value > 1.0) return fail(error, "rate out of 0...1: \"" + std::string(item) + "\"");
    const auto dot = name.find('.');
    // A bare name sets the rate for every carrier, a dotted one for a single carrier. So
    // "drop=0.2,file.drop=0" spares files, while the reverse order gives files 0.2 as well.
    if (dot == std::string_view::npos) {
        bool any = false;
        for (auto& rates : plan.rates) {
            if (double* field = rateField(rates, name)) {
                *field = *value;
                any = true;
            }
        }
        return any || fail(error, "unknown fault \"" + std::string(name) + "\"");
    }
    const std::string_view carrier = name.substr(0, dot);
    for (int i = 0; i < kLinkCarrierCount; ++i) {
        if (kCarrierNames[static_cast<size_t>(i)] != carrier) continue;
        double* field = rateField(plan.rates[static_cast<size_t>(i)], name.substr(dot + 1));
        if (!field) return fail(error, "unknown fault \"" + std::string(name.substr(dot + 1)) + "\"");
        *field = *value;
        return true;
    }
    return fail(error, "unknown carrier \"" + std::string(carrier) + "\"");
}

}  // namespace

std::string_view linkCarrierName(LinkCarrier carrier) { return kCarrierNames[static_cast<size_t>(carrier)]; }

std::string_view linkFaultName(LinkFault fault) { return kFaultNames[static_cast<size_t>(fault)]; }

std::optional<LinkFaultPlan> LinkFaultPlan::parse(std::string_view spec, std::string* error) {
    LinkFaultPlan plan;
    size_t start = 0;
    // The start may equal the size, after a closing comma or for an empty text; substr then gives
    // an empty item, which is skipped. An empty text thus yields the default plan.
    while (start <= spec.size()) {
        const size_t comma = spec.find(',', start);
        const std::string_view item =
            spec.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!item.empty() && !apply(plan, item, error)) return std::nullopt;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return plan;
}

// One step of the SplitMix64 generator. The odd increment takes the state through all 2^64 values
// before it repeats.
double LinkFaultDice::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them to 0 or more but
    // always below 1.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// Lays the rates end to end and returns the one that u falls in. With drop 0.1 and duplicate 0.2,
// a u of 0.25 passes the edge at 0.1 and stops below 0.3, giving duplicate. If the rates add up to
// more than 1, the later ones lose: after drop 0.8, a delay of 0.5 is left with 0.2.
LinkFault LinkFaultDice::draw(const LinkFaultRates& rates) {
    // One number is used per call whatever the rates, so changing a rate does not shift the
    // numbers of later draws.
    const double u = next();
    double edge = 0.0;
    const std::array<std::pair<double, LinkFault>, 6> order{{{rates.drop, LinkFault::drop},
                                                            {rates.duplicate, LinkFault::duplicate},
                                                            {rates.reorder, LinkFault::reorder},
                                                            {rates.delay, LinkFault::delay},
                                                            {rates.unreachable, LinkFault::unreachable},
                                                            {rates.replyLost, LinkFault::replyLost}}};
    for (const auto& [rate, fault] : order) {
        edge += rate;
        if (u < edge) return fault;
    }
    return LinkFault::none;
}

}  // namespace orvex
