/*
 * Runs workout sessions on the two sides of the link and keeps a session and its mirror in step. A
 * session comes from create; startMirroringToCompanionDevice then builds the mirror on the phone's
 * store and ties the two with weak pointers, after which state changes and data can cross either
 * way. The phone's store must have set its handler first, since that is how the registry learns of
 * it. Delegates, handlers and completions are called with no mutex of this code held, so they may
 * call back into the session.
 */
#include "Platform/Health/HealthWorkoutSession.hpp"

#include <utility>

#include "Platform/Link/LinkPair.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

// State shared by all stores and sessions, guarded by its own mutex. The phone store is held
// weakly, but created holds strong pointers, so sessions from create live on after their callers
// let go.
struct Registry {
    std::mutex mutex;
    std::weak_ptr<HealthStore> phoneStore;
    std::optional<HealthError> nextCreationError;
    std::vector<std::shared_ptr<HealthWorkoutSession>> created;
};

// Callers keep the returned pointer in a local declared before their lock guard, so the mutex
// outlives the guard.
std::shared_ptr<Registry> registry() {
    static SharedInstance<Registry> instance("HealthRegistry", [] { return std::make_shared<Registry>(); });
    return instance.get();
}

// The link's number is kept as it is: a missing mirror reaches the caller as code 7100.
HealthError fromLink(const LinkError& error) { return HealthError{error.rawValue(), error.localizedDescription()}; }

}  // namespace

HealthStore::HealthStore(LinkSide side)
    : side_(side), queue_(std::make_shared<SerialQueue>(std::string("com.orvex.HealthKit.") + std::string(linkSideName(side)))) {}

void HealthStore::setWorkoutSessionMirroringStartHandler(MirroringStartHandler handler) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mirroringStartHandler_ = std::move(handler);
    }
    // The store's own lock is released before the registry's is taken, so the two are never nested
    // here. weak_from_this is empty unless a shared_ptr owns the store, and mirroring would then
    // report code 7.
    auto reg = registry();
    std::lock_guard<std::mutex> guard(reg->mutex);
    reg->phoneStore = weak_from_this();
}

HealthWorkoutSession::Creation HealthWorkoutSession::create(std::shared_ptr<HealthStore> store,
                                                            HealthWorkoutConfiguration configuration) {
    auto reg = registry();
    std::lock_guard<std::mutex> guard(reg->mutex);
    // The exchange clears the planned error, so it fails one creation only. It is tested before
    // the null store and therefore wins over it.
    if (auto error = std::exchange(reg->nextCreationError, std::nullopt)) return {nullptr, error};
    if (!store) return {nullptr, HealthError{3, "No health store."}};
    auto session = std::make_shared<HealthWorkoutSession>(Private{}, std::move(store), configuration, false);
    reg->created.push_back(session);
    return {session, std::nullopt};
}

void HealthWorkoutSession::failNextCreation(HealthError error) {
    auto reg = registry();
    std::lock_guard<std::mutex> guard(reg->mutex);
    reg->nextCreationError = std::move(error);
}

std::vector<std::shared_ptr<HealthWorkoutSession>> HealthWorkoutSession::createdSessions() {
    auto reg = registry();
    std::lock_guard<std::mutex> guard(reg->mutex);
    return reg->created;
}

HealthWorkoutSession::HealthWorkoutSession(Private, std::shared_ptr<HealthStore> store,
                                           HealthWorkoutConfiguration configuration, bool mirror)
    : store_(std::move(store)), configuration_(configuration), mirror_(mirror) {}

void HealthWorkoutSession::setDelegate(std::weak_ptr<HealthWorkoutSessionDelegate> delegate) {
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<HealthWorkoutSessionDelegate> HealthWorkoutSession::delegate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return delegate_.lock();
}

HealthWorkoutSessionState HealthWorkoutSession::state() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

std::optional<Date> HealthWorkoutSession::startDate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return startDate_;
}

// Moves the session to a new state, tells its delegate and, if forward is set, passes the change
// to the other side. Repeating the current state does nothing, and ended is final.
void HealthWorkoutSession::changeState(HealthWorkoutSessionState to, bool forward) {
    HealthWorkoutSessionState from;
    std::shared_ptr<HealthWorkoutSession> remote;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (state_ == to || state_ == HealthWorkoutSessionState::ended) return;
        from = state_;
        state_ = to;
        // A strong pointer is taken under the lock so that the remote session cannot vanish before
        // its queue is used below.
        remote = remote_.lock();
    }
    // The date is read now, not when the callback runs, so a busy queue does not shift it. The
    // queued task holds the session weakly: one destroyed in the meantime gets no callback.
    const Date date = Clock::now();
    std::weak_ptr<HealthWorkoutSession> weak = weak_from_this();
    store_->queue()->async([weak, to, from, date] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->workoutSessionDidChangeToFromDate(*self, to, from, date);
    });
    // The mirror follows the watch's session after the link's latency.
    if (forward && remote) {
        const double latency = LinkPair::shared()->latency();
        std::weak_ptr<HealthWorkoutSession> weakRemote = remote;
        // Passing false stops the echo. The two sessions point at each other, so a late echo of
        // running could otherwise undo a pause made since.
        remote->store_->queue()->asyncAfter(latency, [weakRemote, to] {
            if (auto r = weakRemote.lock()) r->changeState(to, false);
        });
    }
}

void HealthWorkoutSession::startActivity(Date date) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (state_ != HealthWorkoutSessionState::notStarted && state_ != HealthWorkoutSessionState::prepared) return;
        // Set before the state changes, so a delegate told of running already finds the start
        // date. The lock must be released first, because changeState takes the same mutex.
        startDate_ = date;
    }
    changeState(HealthWorkoutSessionState::running, true);
}

void HealthWorkoutSession::pause() {
    if (state() == HealthWorkoutSessionState::running) changeState(HealthWorkoutSessionState::paused, true);
}

void HealthWorkoutSession::resume() {
    if (state() == HealthWorkoutSessionState::paused) changeState(HealthWorkoutSessionState::running, true);
}

// Works from any state but ended, even before the activity has started.
void HealthWorkoutSession::end() { changeState(HealthWorkoutSessionState::ended, true); }

// Only reports the error to the delegate; the session's state stays as it was.
void HealthWorkoutSession::simulateFailure(HealthError error) {
    std::weak_ptr<HealthWorkoutSession> weak = weak_from_this();
    store_->queue()->async([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->workoutSessionDidFailWithError(*self, error);
    });
}

void HealthWorkoutSession::startMirroringToCompanionDevice(Completion completion) {
    auto pair = LinkPair::shared();
    auto reg = registry();
    std::shared_ptr<HealthStore> phoneStore;
    {
        std::lock_guard<std::mutex> guard(reg->mutex);
        phoneStore = reg->phoneStore.lock();
    }
    // The completion is shared because both deliver and onError need to reach it. It may be empty,
    // hence the test before each call.
    auto done = std::make_shared<Completion>(std::move(completion));
    // A mirror cannot be mirrored again, and without a live phone store there is no queue to
    // deliver on. The failure is still posted to the queue, so the completion never runs inside
    // this call.
    if (mirror_ || !phoneStore) {
        store_->queue()->async([done] {
            if (*done) (*done)(false, HealthError{7, "The companion device is not available for mirroring."});
        });
        return;
    }
    auto accepted = std::make_shared<bool>(false);
    LinkPair::Transmission t;
    t.carrier = LinkCarrier::healthData;
    t.from = store_->side();
    t.senderQueue = store_->queue();
    t.receiverQueue = phoneStore->queue();
    t.answerExpected = true;
    std::weak_ptr<HealthWorkoutSession> weakSelf = weak_from_this();
    t.deliver = [weakSelf, phoneStore, done, accepted](LinkPair::Answer answer) {
        auto self = weakSelf.lock();
        if (!self) return;
        HealthStore::MirroringStartHandler handler;
        {
            std::lock_guard<std::mutex> guard(phoneStore->mutex_);
            // Copied under the lock and called after it, so the handler may itself set a new one.
            handler = phoneStore->mirroringStartHandler_;
        }
        if (!handler) {
            answer([done] {
                if (*done) (*done)(false, HealthError{7, "The companion device is not accepting mirrored sessions."});
            });
            return;
        }
        auto mirror = std::make_shared<HealthWorkoutSession>(Private{}, phoneStore, self->configuration_, true);
        {
            // scoped_lock takes both mutexes without risk of deadlock. State, start date and both
            // links are set together, so a change made on the watch afterwards finds its remote.
            std::scoped_lock guard(self->mutex_, mirror->mutex_);
            mirror->state_ = self->state_;
            mirror->startDate_ = self->startDate_;
            mirror->remote_ = self;
            self->remote_ = mirror;
        }
        // Linking comes first, so the handler can use the mirror's data channel at once. Whoever
        // receives the mirror must keep it: the watch's session points to it only weakly and
        // create's list does not hold it, so a dropped mirror makes later sends fail with 7100.
        handler(mirror);
        answer([done] {
            if (*done) (*done)(true, std::nullopt);
        });
    };
    t.onError = [done](const LinkError& error) {
        if (*done) (*done)(false, fromLink(error));
    };
    pair->transmit(std::move(t));
}

void HealthWorkoutSession::sendDataToRemoteWorkoutSession(Bytes data, Completion completion) {
    auto done = std::make_shared<Completion>(std::move(completion));
    std::shared_ptr<HealthWorkoutSession> remote;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        remote = remote_.lock();
    }
    if (!remote) {
        store_->queue()->async([done] {
            if (*done) (*done)(false, fromLink(LinkError{LinkError::Code::remoteSessionUnavailable}));
        });
        return;
    }
    LinkPair::Transmission t;
    t.carrier = LinkCarrier::healthData;
    t.from = store_->side();
    t.senderQueue = store_->queue();
    t.receiverQueue = remote->store_->queue();
    // The delivery is the answer: the completion reports success once it has arrived.
    t.answerExpected = true;
    std::weak_ptr<HealthWorkoutSession> weakRemote = remote;
    t.deliver = [weakRemote, data = std::move(data), done](LinkPair::Answer answer) {
        auto r = weakRemote.lock();
        if (!r) return;
        // The bytes arrive as a list of one item. Success means they reached the remote session,
        // whether or not it has a delegate.
        if (auto delegate = r->delegate()) delegate->workoutSessionDidReceiveDataFromRemoteWorkoutSession(*r, {data});
        answer([done] {
            if (*done) (*done)(true, std::nullopt);
        });
    };
    t.onError = [done](const LinkError& error) {
        if (*done) (*done)(false, fromLink(error));
    };
    LinkPair::shared()->transmit(std::move(t));
}

}  // namespace orvex
