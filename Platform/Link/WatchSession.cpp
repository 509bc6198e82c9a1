/*
 * Implements one end of the pair: its activation, delegate, contexts and sending calls, plus the
 * per-side directory and defaults. Messages become a transmission that the pair settles with a
 * reply or an error, while user info, files and contexts are handed to the pair to wait for the
 * other end. A session's mutex covers only its own state and is released before it calls the pair
 * or a delegate, since both may call back into a session. Delegate calls and handlers run on a
 * session's serial queue, so a slow one holds up the later work of that end.
 */
#include "Platform/Link/WatchSession.hpp"

#include <atomic>
#include <utility>

#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

// Whether the device supports a watch session; a test environment puts back "supported".
struct Support {
    // Atomic because it is read and set from any thread without a lock.
    std::atomic<bool> supported{true};
};

std::shared_ptr<Support> support() {
    static SharedInstance<Support> instance("WatchSessionSupport", [] { return std::make_shared<Support>(); });
    return instance.get();
}

}  // namespace

std::filesystem::path temporaryDirectory(LinkSide side) {
    auto dir = Files::documentsDirectory() / "Link" / std::string(linkSideName(side)) / "tmp";
    Files::createDirectories(dir);
    return dir;
}

std::shared_ptr<UserDefaults> userDefaults(LinkSide side) {
    return side == LinkSide::phone ? UserDefaults::standard() : UserDefaults::watchStandard();
}

bool WatchSession::isSupported() { return support()->supported.load(); }

void WatchSession::setSupported(bool supported) { support()->supported.store(supported); }

std::shared_ptr<WatchSession> WatchSession::defaultSession() { return LinkPair::shared()->session(LinkSide::phone); }

std::shared_ptr<WatchSession> WatchSession::watchDefaultSession() {
    return LinkPair::shared()->session(LinkSide::watch);
}

// Each end has its own serial queue, named after its side, such as "com.orvex.WatchSession.phone",
// so work on one end does not queue behind work on the other.
WatchSession::WatchSession(Private, LinkSide side, std::weak_ptr<LinkPair> pair)
    : side_(side),
      pair_(std::move(pair)),
      queue_(std::make_shared<SerialQueue>(std::string("com.orvex.WatchSession.") + std::string(linkSideName(side)))) {}

std::shared_ptr<WatchSessionDelegate> WatchSession::delegate() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The session does not keep its delegate alive. The returned strong reference does so for the
    // length of a callback; null means none was set or its owner has let it go.
    return delegate_.lock();
}

void WatchSession::setDelegate(std::weak_ptr<WatchSessionDelegate> delegate, std::string description) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Must be read before the move below, which leaves `delegate` empty. An expired pointer
        // counts as no delegate, and its description is discarded.
        hasDelegate_ = !delegate.expired();
        delegate_ = std::move(delegate);
        delegateDescription_ = hasDelegate_ ? std::optional<std::string>(std::move(description)) : std::nullopt;
    }
    // User info and files may have been waiting for a delegate, so they are released now. The lock
    // has to be gone by then: pump() calls delegate(), which takes the same mutex.
    if (auto pair = pair_.lock()) pair->pump(side_);
}

void WatchSession::activate() {
    auto pair = pair_.lock();
    const double latency = pair ? pair->latency() : 0.0;
    // The queued work holds the session weakly, so a pending activation does not prolong its life.
    std::weak_ptr<WatchSession> weak = weak_from_this();
    queue_->asyncAfter(latency, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<LinkError> error;
        WatchSessionActivationState state = WatchSessionActivationState::activated;
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            // Taking the error out makes the failure one-time: the next activate() succeeds unless
            // failNextActivation() is called again.
            error = std::exchange(self->nextActivationError_, std::nullopt);
            if (error) {
                state = WatchSessionActivationState::notActivated;
            }
            self->activationState_ = state;
        }
        // The new state is stored and the lock released first, so a delegate that asks for
        // activationState() or sends a message from this call sees the result.
        if (auto delegate = self->delegate()) delegate->sessionActivationDidCompleteWithError(*self, state, error);
    });
}

WatchSessionActivationState WatchSession::activationState() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return activationState_;
}

std::string WatchSession::delegateDescription() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return delegateDescription_.value_or("nil");
}

bool WatchSession::isPaired() const {
    auto pair = pair_.lock();
    // A session whose pair is gone reports false, here and in the two queries below.
    return pair && pair->isPaired();
}

bool WatchSession::isWatchAppInstalled() const {
    auto pair = pair_.lock();
    return pair && pair->isWatchAppInstalled();
}

bool WatchSession::isReachable() const {
    auto pair = pair_.lock();
    return pair && pair->isReachable();
}

Json WatchSession::applicationContext() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return applicationContext_;
}

Json WatchSession::receivedApplicationContext() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return receivedApplicationContext_;
}

// A message or message data: it needs this end activated, and reaches the other end's delegate
// through `plain` when no reply is asked for, else through `withReply`.
template <class Payload, class Reply>
void WatchSession::sendInteractive(LinkCarrier carrier, Payload payload, Reply replyHandler,
                                   LinkErrorHandler errorHandler,
                                   void (WatchSessionDelegate::*plain)(WatchSession&, const Payload&),
                                   void (WatchSessionDelegate::*withReply)(WatchSession&, const Payload&, Reply)) {
    WatchSession& sender = *this;
    auto pair = pair_.lock();
    if (!pair) return;
    if (sender.activationState() != WatchSessionActivationState::activated) {
        // The error is queued rather than called directly, so the caller's handler does not run
        // inside its own send call. The pair is not involved, so no fault is used up.
        sender.delegateQueue()->async([errorHandler = std::move(errorHandler)] {
            if (errorHandler) errorHandler(LinkError{LinkError::Code::sessionNotActivated});
        });
        return;
    }
    auto receiver = pair->session(counterpart(sender.side()));
    LinkPair::Transmission t;
    t.carrier = carrier;
    t.from = sender.side();
    t.senderQueue = sender.delegateQueue();
    t.receiverQueue = receiver->delegateQueue();
    // Has to be read before `replyHandler` is moved into `deliver`. It also picks the timeout
    // error: messageReplyTimedOut when a reply was wanted, deliveryFailed when not.
    t.answerExpected = static_cast<bool>(replyHandler);
    t.onError = std::move(errorHandler);
    std::weak_ptr<WatchSession> weakReceiver = receiver;
    t.deliver = [weakReceiver, payload = std::move(payload), replyHandler = std::move(replyHandler), plain,
                 withReply](LinkPair::Answer answer) {
        auto strong = weakReceiver.lock();
        if (!strong) return;
        auto delegate = strong->delegate();
        // When a reply is expected, returning without an answer leaves the sender to the timer in
        // LinkPair::transmit().
        if (!delegate) return;
        if (!replyHandler) {
            ((*delegate).*plain)(*strong, payload);
            return;
        }
        ((*delegate).*withReply)(*strong, payload, [answer, replyHandler](const auto& response) {
            // The response is copied into the work because the delegate's reference may be gone by
            // the time the sender's queue runs it. The reply handler thus runs on the sender's
            // queue, whatever thread the delegate replies from.
            answer([replyHandler, response] { replyHandler(response); });
        });
    };
    pair->transmit(std::move(t));
}

void WatchSession::sendMessage(const Json& message, LinkReplyHandler replyHandler, LinkErrorHandler errorHandler) {
    // The handler's presence selects between the two delegate methods at delivery time, so a
    // message with no reply handler reaches only the plain one.
    sendInteractive(LinkCarrier::message, message, std::move(replyHandler), std::move(errorHandler),
                    &WatchSessionDelegate::sessionDidReceiveMessage,
                    &WatchSessionDelegate::sessionDidReceiveMessageReplyHandler);
}

void WatchSession::sendMessageData(const Bytes& data, LinkDataReplyHandler replyHandler,
                                   LinkErrorHandler errorHandler) {
    sendInteractive(LinkCarrier::messageData, data, std::move(replyHandler), std::move(errorHandler),
                    &WatchSessionDelegate::sessionDidReceiveMessageData,
                    &WatchSessionDelegate::sessionDidReceiveMessageDataReplyHandler);
}

void WatchSession::transferUserInfo(const Json& userInfo) {
    auto pair = pair_.lock();
    if (!pair) return;
    // The work holds its own copy of `userInfo`, so the caller may change or release the original
    // while the transfer waits.
    pair->enqueue(side_, LinkCarrier::userInfo, [userInfo](WatchSession& receiver, WatchSessionDelegate& delegate) {
        delegate.sessionDidReceiveUserInfo(receiver, userInfo);
    });
}

std::optional<LinkError> WatchSession::updateApplicationContext(const Json& context) {
    auto pair = pair_.lock();
    // A missing pair gives genericError and an inactive end sessionNotActivated; in both cases
    // applicationContext() keeps its former value.
    if (!pair) return LinkError{LinkError::Code::genericError};
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (activationState_ != WatchSessionActivationState::activated) {
            return LinkError{LinkError::Code::sessionNotActivated};
        }
        applicationContext_ = context;
    }
    // Called after the lock is released: the pair locks the other session, and two ends updating
    // at once while holding their own mutexes could deadlock. The context is already recorded as
    // sent, even if it waits, is replaced or is dropped on the way.
    pair->enqueueApplicationContext(side_, context);
    return std::nullopt;
}

void WatchSession::transferFile(const std::filesystem::path& file, const Json& metadata) {
    auto pair = pair_.lock();
    if (!pair) return;
    auto contents = Files::readFile(file);
    if (!contents) return;
    // Only the last path component travels: "/a/b/run.csv" arrives as "run.csv" behind a prefix.
    const std::string name = file.filename().string();
    pair->enqueue(side_, LinkCarrier::file,
                  [bytes = std::move(contents).value(), metadata, name](WatchSession& receiver,
                                                                       WatchSessionDelegate& delegate) {
                      // Written on the receiver's queue into the receiver's own directory. The
                      // eight characters from a fresh UUID keep files of the same name apart,
                      // including the two copies of a duplicated delivery, since the work can run
                      // twice with the same bytes.
                      const auto inbox = temporaryDirectory(receiver.side()) /
                                         ("received-" + makeUUIDString().substr(0, 8) + "-" + name);
                      if (Files::writeAtomically(inbox, bytes)) return;
                      delegate.sessionDidReceiveFile(receiver, SessionFile{inbox, metadata});
                      // Runs as soon as the delegate returns, so work the delegate defers must
                      // already hold the contents.
                      Files::removeFile(inbox);
                  });
}

void WatchSession::setPaired(bool paired) {
    if (auto pair = pair_.lock()) pair->setPaired(paired);
}

void WatchSession::setWatchAppInstalled(bool installed) {
    if (auto pair = pair_.lock()) pair->setWatchAppInstalled(installed);
}

void WatchSession::setReachable(bool reachable) {
    if (auto pair = pair_.lock()) pair->setReachable(reachable);
}

void WatchSession::setActivationState(WatchSessionActivationState state) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Sets the state directly: the delegate is not told, and an error stored for the next
    // activation stays in place.
    activationState_ = state;
}

void WatchSession::setDelegateDescription(std::optional<std::string> description) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Changes only the text; the delegate itself stays. Passing nullopt makes
    // delegateDescription() return "nil".
    delegateDescription_ = std::move(description);
}

void WatchSession::simulateReadyWatch() {
    if (auto pair = pair_.lock()) {
        pair->setPaired(true);
        pair->setWatchAppInstalled(true);
        // Activation comes before reachability because setReachable() notifies both delegates and
        // releases waiting items; a delegate that sends in response then finds this end activated.
        // The other end's activation state is left as it was.
        setActivationState(WatchSessionActivationState::activated);
        pair->setReachable(true);
    }
}

void WatchSession::failNextActivation(LinkError error) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Holds one error at a time, so a second call before activate() replaces the first.
    nextActivationError_ = error;
}

void WatchSession::simulateReceivedApplicationContext(Json context) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Leaves the delivery counter alone and calls no delegate, so the next context that really
    // arrives is still accepted and replaces this one.
    receivedApplicationContext_ = std::move(context);
}

}  // namespace orvex
