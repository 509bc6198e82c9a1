#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// The carriers of the phone-watch pair; each takes its own fault rates.
enum class LinkCarrier : int { message, messageData, userInfo, applicationContext, file, healthData };
inline constexpr int kLinkCarrierCount = 6;

std::string_view linkCarrierName(LinkCarrier carrier);

// What can go wrong with one send.
//  drop        nothing arrives; a sender waiting for an answer gets an error after the timeout
//  duplicate   it arrives twice (an answer still reaches the sender once)
//  reorder     it arrives late enough that what is sent just after it overtakes it
//  delay       it arrives `delaySeconds` late
//  unreachable an interactive send fails at once as if the counterpart were out of range;
//              a queued one waits `delaySeconds` before it is handed over
//  replyLost   it arrives, but its answer never comes back: the sender sees the timeout error
enum class LinkFault : int { none, drop, duplicate, reorder, delay, unreachable, replyLost };

std::string_view linkFaultName(LinkFault fault);

struct LinkFaultRates {
    double drop = 0.0;
    double duplicate = 0.0;
    double reorder = 0.0;
    double delay = 0.0;
    double unreachable = 0.0;
    double replyLost = 0.0;
    bool operator==(const LinkFaultRates&) const = default;
};

// Seeded fault rates per carrier. The same plan and the same sends give the same faults.
struct LinkFaultPlan {
    uint64_t seed = 1;
    std::array<LinkFaultRates, kLinkCarrierCount> rates{};
    double delaySeconds = 2.0;

    LinkFaultRates& operator[](LinkCarrier c) { return rates[static_cast<int>(c)]; }
    const LinkFaultRates& operator[](LinkCarrier c) const { return rates[static_cast<int>(c)]; }

    // "seed=7,drop=0.1,message.replyLost=0.3,delaySeconds=1.5": comma-separated settings; a
    // fault name alone sets it on every carrier, "<carrier>.<fault>" on one. Rates are 0...1.
    // Anything else gives no plan and the reason in `error`.
    static std::optional<LinkFaultPlan> parse(std::string_view spec, std::string* error = nullptr);
};

// The deterministic source behind a plan (splitmix64).
class LinkFaultDice {
public:
    explicit LinkFaultDice(uint64_t seed = 1) : state_(seed) {}
    // A number in [0, 1).
    double next();
    LinkFault draw(const LinkFaultRates& rates);

private:
    uint64_t state_;
};

}  // namespace orvex
