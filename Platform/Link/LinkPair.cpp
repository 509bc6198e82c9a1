/*
 * Carries traffic between the two session ends, giving each send its latency and at most one
 * fault. Interactive sends pass through transmit(), which fails at once when out of range and
 * otherwise lets an answer race a timer. Queued carriers are parked per receiving side and leave
 * through pump(), which runs after an enqueue, a reachability change or a new delegate. One mutex
 * guards flags, timings, queues, dice and history; it is released before a session's mutex is
 * taken or work is put on a session's queue, and code added here must keep that order.
 */
#include "Platform/Link/LinkPair.hpp"

#include <atomic>
#include <utility>

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<LinkPair> LinkPair::shared() {
    static SharedInstance<LinkPair> instance("LinkPair", [] { return create(); });
    return instance.get();
}

std::shared_ptr<LinkPair> LinkPair::create() {
    // The sessions need a pointer to the pair, so they are made once the pair has a shared owner.
    // The pair owns them and they hold it weakly, which avoids an ownership cycle; a session that
    // outlives its pair finds the pointer empty.
    auto pair = std::make_shared<LinkPair>(Private{});
    pair->phone_ = std::make_shared<WatchSession>(WatchSession::Private{}, LinkSide::phone, pair);
    pair->watch_ = std::make_shared<WatchSession>(WatchSession::Private{}, LinkSide::watch, pair);
    return pair;
}

LinkPair::LinkPair(Private) {}

void LinkPair::setReachable(bool reachable) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Setting the same value again is no change: no delegate is told and nothing is pumped.
        if (reachable_ == reachable) return;
        reachable_ = reachable;
    }
    // Runs after the lock is released because pump() takes the same non-recursive mutex. When the
    // pair has just become unreachable, both pumps return without taking anything.
    notifyReachability();
    pump(LinkSide::phone);
    pump(LinkSide::watch);
}

bool LinkPair::isReachable() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reachable_;
}

void LinkPair::setPaired(bool paired) {
    std::lock_guard<std::mutex> guard(mutex_);
    paired_ = paired;
}

bool LinkPair::isPaired() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return paired_;
}

void LinkPair::setWatchAppInstalled(bool installed) {
    std::lock_guard<std::mutex> guard(mutex_);
    appInstalled_ = installed;
}

bool LinkPair::isWatchAppInstalled() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return appInstalled_;
}

void LinkPair::setLatency(double seconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Zero, negative and NaN input all become 0. Sends already scheduled keep the latency they
    // were given.
    latency_ = seconds > 0.0 ? seconds : 0.0;
}

double LinkPair::latency() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return latency_;
}

void LinkPair::setReplyTimeout(double seconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    replyTimeout_ = seconds > 0.0 ? seconds : 0.0;
}

double LinkPair::replyTimeout() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return replyTimeout_;
}

void LinkPair::setFaultPlan(const LinkFaultPlan& plan) {
    std::lock_guard<std::mutex> guard(mutex_);
    plan_ = plan;
    // Injected faults still waiting and the recorded history survive a change of plan.
    dice_ = LinkFaultDice(plan.seed);
}

void LinkPair::injectFault(LinkCarrier carrier, LinkFault fault) {
    std::lock_guard<std::mutex> guard(mutex_);
    injected_[static_cast<size_t>(carrier)].push_back(fault);
}

std::vector<LinkPair::FaultRecord> LinkPair::faultHistory() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return history_;
}

LinkFault LinkPair::drawFault(LinkCarrier carrier, LinkSide from) {
    auto& injected = injected_[static_cast<size_t>(carrier)];
    LinkFault fault = LinkFault::none;
    // Injected faults go first, one per send, in the order they were added. An injected `none`
    // also uses up its send, shielding it from the dice and leaving no record. A carrier whose
    // rates are all zero does not touch the dice, so its traffic cannot shift the faults drawn for
    // other carriers.
    if (!injected.empty()) {
        fault = injected.front();
        injected.pop_front();
    } else if (plan_[carrier] != LinkFaultRates{}) {
        fault = dice_.draw(plan_[carrier]);
    }
    if (fault != LinkFault::none) history_.push_back({carrier, from, fault});
    return fault;
}

void LinkPair::notifyReachability() {
    for (const auto& session : {phone_, watch_}) {
        std::weak_ptr<WatchSession> weak = session;
        session->queue_->async([weak] {
            auto strong = weak.lock();
            if (!strong) return;
            if (auto delegate = strong->delegate()) delegate->sessionReachabilityDidChange(*strong);
        });
    }
}

void LinkPair::transmit(Transmission t) {
    LinkFault fault = LinkFault::none;
    bool reachable = false;
    double latency = 0.0;
    double timeout = 0.0;
    double delaySeconds = 0.0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        reachable = reachable_;
        // Out of range, no fault is drawn, so injected faults and the dice wait for a send that
        // can really leave.
        if (reachable) fault = drawFault(t.carrier, t.from);
        latency = latency_;
        timeout = replyTimeout_;
        delaySeconds = plan_.delaySeconds;
    }
    auto onError = std::make_shared<std::function<void(const LinkError&)>>(std::move(t.onError));
    if (!reachable || fault == LinkFault::unreachable) {
        t.senderQueue->async([onError] {
            if (*onError) (*onError)(LinkError{LinkError::Code::notReachable});
        });
        return;
    }
    // Whichever comes first on the sender queue, the answer or the timer, sets this flag, and the
    // loser does nothing. With the defaults and an immediate answer, delivery comes at 0.05 s, the
    // answer at 0.10 s and the timer finds the flag set at 5 s.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    const LinkError timeoutError{t.answerExpected ? LinkError::Code::messageReplyTimedOut
                                                  : LinkError::Code::deliveryFailed};
    t.senderQueue->asyncAfter(timeout, [settled, onError, timeoutError] {
        if (!settled->exchange(true) && *onError) (*onError)(timeoutError);
    });
    // The timer is already running, so a dropped send still ends in the timeout error.
    if (fault == LinkFault::drop) return;

    const bool replyLost = fault == LinkFault::replyLost;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto senderQueue = t.senderQueue;
    Answer answer = [settled, answered, replyLost, senderQueue, latency](std::function<void()> onSender) {
        // `answered` lets only the first answer travel back, even when a duplicate delivery or the
        // receiver answers again. A lost reply stops here and leaves the outcome to the timer.
        if (replyLost || answered->exchange(true)) return;
        senderQueue->asyncAfter(latency, [settled, onSender = std::move(onSender)] {
            if (!settled->exchange(true) && onSender) onSender();
        });
    };
    double delay = latency;
    if (fault == LinkFault::delay) delay += delaySeconds;
    // With a latency of 0.05 s this arrives after 0.20 s, so a normal send made right afterwards,
    // due in 0.05 s, gets there first. At latency 0 nothing is overtaken.
    if (fault == LinkFault::reorder) delay += 3.0 * latency;
    auto run = [deliver = std::move(t.deliver), answer, expects = t.answerExpected] {
        deliver(answer);
        // Without a reply handler this empty answer settles the send; otherwise the timer would
        // report deliveryFailed for a message that arrived.
        if (!expects) answer([] {});
    };
    t.receiverQueue->asyncAfter(delay, run);
    if (fault == LinkFault::duplicate) t.receiverQueue->asyncAfter(delay + latency, run);
}

void LinkPair::enqueue(LinkSide from, LinkCarrier carrier, QueuedDelivery deliver) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        towards(counterpart(from)).queued.push_back({carrier, std::move(deliver)});
    }
    pump(counterpart(from));
}

void LinkPair::enqueueApplicationContext(LinkSide from, Json context) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Overwrites a context still waiting, so the receiver skips the older one.
        towards(counterpart(from)).context = std::move(context);
    }
    pump(counterpart(from));
}

void LinkPair::pump(LinkSide to) {
    auto receiver = session(to);
    std::deque<Queued> items;
    std::optional<Json> context;
    std::vector<std::pair<LinkFault, LinkCarrier>> faults;
    double latency = 0.0;
    double delaySeconds = 0.0;
    // Read before the pair's lock is taken, since delegate() locks the session's own mutex.
    const bool hasDelegate = receiver->delegate() != nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!reachable_) return;
        Direction& direction = towards(to);
        // A context is taken even without a delegate, because the session stores it for later
        // reading. Other items stay queued until there is a delegate to receive them.
        context = std::exchange(direction.context, std::nullopt);
        if (hasDelegate) items = std::exchange(direction.queued, {});
        latency = latency_;
        delaySeconds = plan_.delaySeconds;
        // Faults are drawn under the lock in the order of scheduling below, context first and then
        // the items, so `next` can walk both in step.
        if (context) faults.emplace_back(drawFault(LinkCarrier::applicationContext, counterpart(to)),
                                         LinkCarrier::applicationContext);
        for (const auto& item : items) faults.emplace_back(drawFault(item.carrier, counterpart(to)), item.carrier);
    }
    std::weak_ptr<WatchSession> weak = receiver;
    auto schedule = [&](LinkFault fault, const std::function<void()>& work) {
        // The item has already left its queue, so a drop is final.
        if (fault == LinkFault::drop) return;
        double delay = latency;
        // For queued carriers `unreachable` only means a longer wait, 2.05 s with the defaults.
        // `replyLost` changes nothing here, as there is no reply to lose.
        if (fault == LinkFault::delay || fault == LinkFault::unreachable) delay += delaySeconds;
        if (fault == LinkFault::reorder) delay += 3.0 * latency;
        receiver->queue_->asyncAfter(delay, work);
        if (fault == LinkFault::duplicate) receiver->queue_->asyncAfter(delay + latency, work);
    };
    size_t next = 0;
    if (context) {
        uint64_t sequence = 0;
        {
            std::lock_guard<std::mutex> guard(receiver->mutex_);
            // Numbers contexts so a late one can be recognised. If number 1 is delayed to 2.05 s
            // and number 2 lands at 0.05 s, number 1 then fails the check against 2; a duplicate
            // fails it by being equal.
            sequence = ++receiver->contextsSent_;
        }
        schedule(faults[next++].first, [weak, context = std::move(*context), sequence] {
            auto strong = weak.lock();
            if (!strong) return;
            {
                std::lock_guard<std::mutex> guard(strong->mutex_);
                // Latest only: an older context never replaces a newer one.
                if (sequence <= strong->contextsDelivered_) return;
                strong->contextsDelivered_ = sequence;
                strong->receivedApplicationContext_ = context;
            }
            // Called without the lock, so the delegate may read receivedApplicationContext()
            // without deadlock.
            if (auto delegate = strong->delegate()) delegate->sessionDidReceiveApplicationContext(*strong, context);
        });
    }
    for (auto& item : items) {
        schedule(faults[next++].first, [weak, deliver = std::move(item.deliver)] {
            auto strong = weak.lock();
            if (!strong) return;
            if (auto delegate = strong->delegate()) deliver(*strong, *delegate);
        });
    }
}

}  // namespace orvex
