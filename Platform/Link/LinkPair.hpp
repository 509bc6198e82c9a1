#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Link/LinkError.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Platform/Link/LinkSide.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

// The phone and the watch in one process: the two session ends, their delegate queues, the
// shared reachability, the queued carriers and the seeded fault face. Platform/Health sends
// its remote-session data through the same pair (carrier healthData).
class LinkPair : public std::enable_shared_from_this<LinkPair> {
public:
    static std::shared_ptr<LinkPair> shared();
    static std::shared_ptr<LinkPair> create();

    std::shared_ptr<WatchSession> session(LinkSide side) const { return side == LinkSide::phone ? phone_ : watch_; }

    // Simulation face.
    void setReachable(bool reachable);
    bool isReachable() const;
    void setPaired(bool paired);
    bool isPaired() const;
    void setWatchAppInstalled(bool installed);
    bool isWatchAppInstalled() const;
    // One-way delivery time (default 0.05 s) and how long a sender waits for an answer (5 s).
    void setLatency(double seconds);
    double latency() const;
    void setReplyTimeout(double seconds);
    double replyTimeout() const;
    // Replaces the plan and restarts its dice.
    void setFaultPlan(const LinkFaultPlan& plan);
    // The next send on `carrier`, in either direction, takes `fault` (before the plan's dice).
    void injectFault(LinkCarrier carrier, LinkFault fault);

    struct FaultRecord {
        LinkCarrier carrier;
        LinkSide from;
        LinkFault fault;
    };
    // Every fault that struck a send, in order.
    std::vector<FaultRecord> faultHistory() const;

    // Transport. One interactive send: `deliver` runs on `receiverQueue` and may answer once,
    // from any thread, with work for `senderQueue`; without `answerExpected` the delivery
    // itself is the answer. Exactly one of an answer and `onError` runs on the sender queue.
    using Answer = std::function<void(std::function<void()> onSender)>;
    struct Transmission {
        LinkCarrier carrier = LinkCarrier::message;
        LinkSide from = LinkSide::phone;
        std::shared_ptr<SerialQueue> senderQueue;
        std::shared_ptr<SerialQueue> receiverQueue;
        std::function<void(Answer)> deliver;
        std::function<void(const LinkError&)> onError;
        bool answerExpected = false;
    };
    void transmit(Transmission transmission);

    // Queued carriers: `deliver` runs on the receiver's delegate queue with its delegate once
    // the pair is reachable and that end has a delegate.
    using QueuedDelivery = std::function<void(WatchSession& receiver, WatchSessionDelegate& delegate)>;
    void enqueue(LinkSide from, LinkCarrier carrier, QueuedDelivery deliver);
    void enqueueApplicationContext(LinkSide from, Json context);

    // Hands over what waits for `to` when it can take it.
    void pump(LinkSide to);

private:
    struct Private {};

public:
    explicit LinkPair(Private);

private:
    struct Queued {
        LinkCarrier carrier;
        QueuedDelivery deliver;
    };
    struct Direction {
        std::deque<Queued> queued;
        std::optional<Json> context;
    };

    LinkFault drawFault(LinkCarrier carrier, LinkSide from);  // under the lock
    void notifyReachability();
    Direction& towards(LinkSide to) { return to == LinkSide::phone ? toPhone_ : toWatch_; }

    std::shared_ptr<WatchSession> phone_;
    std::shared_ptr<WatchSession> watch_;
    mutable std::mutex mutex_;
    bool reachable_ = false;
    bool paired_ = false;
    bool appInstalled_ = false;
    double latency_ = 0.05;
    double replyTimeout_ = 5.0;
    LinkFaultPlan plan_;
    LinkFaultDice dice_{1};
    std::array<std::deque<LinkFault>, kLinkCarrierCount> injected_;
    std::vector<FaultRecord> history_;
    Direction toPhone_;
    Direction toWatch_;
};

}  // namespace orvex
