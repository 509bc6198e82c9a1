#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/Bytes.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Link/LinkError.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Platform/Link/LinkSide.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

class LinkPair;
class WatchSession;

enum class WatchSessionActivationState : int { notActivated = 0, inactive = 1, activated = 2 };

using LinkReplyHandler = std::function<void(const Json& reply)>;
using LinkDataReplyHandler = std::function<void(const Bytes& reply)>;
using LinkErrorHandler = std::function<void(const LinkError& error)>;

// A file that arrived over the link. It exists only while the delegate call runs: keep its
// contents, not its path.
struct SessionFile {
    std::filesystem::path fileURL;
    Json metadata;
};

// What a session tells its owner, always on the session's own delegate queue. Every
// operation does nothing unless overridden. A delegate that never calls a reply handler
// leaves the sender with a timeout error.
class WatchSessionDelegate {
public:
    virtual ~WatchSessionDelegate() = default;
    virtual void sessionActivationDidCompleteWithError(WatchSession&, WatchSessionActivationState,
                                                       const std::optional<LinkError>&) {}
    virtual void sessionReachabilityDidChange(WatchSession&) {}
    virtual void sessionDidReceiveMessage(WatchSession&, const Json&) {}
    virtual void sessionDidReceiveMessageReplyHandler(WatchSession&, const Json&, LinkReplyHandler) {}
    virtual void sessionDidReceiveMessageData(WatchSession&, const Bytes&) {}
    virtual void sessionDidReceiveMessageDataReplyHandler(WatchSession&, const Bytes&, LinkDataReplyHandler) {}
    virtual void sessionDidReceiveApplicationContext(WatchSession&, const Json&) {}
    virtual void sessionDidReceiveUserInfo(WatchSession&, const Json&) {}
    virtual void sessionDidReceiveFile(WatchSession&, const SessionFile&) {}
};

// One end of the in-process phone-watch pair (LinkPair): `defaultSession()` is the phone's,
// `watchDefaultSession()` the watch's. Deliveries reach the other end's delegate on its
// delegate queue after the pair's latency, on the installed driver's time. Interactive
// carriers (messages, message data) need the pair reachable and this end activated, and always
// end in the reply or the error; user info and files wait, in order, until the pair is
// reachable and the other end has a delegate; of application contexts only the latest waits.
// Every operation is safe from any thread.
class WatchSession : public std::enable_shared_from_this<WatchSession> {
public:
    // Whether this device supports a watch session at all.
    static bool isSupported();
    // The phone's end (the same object on every call until a test environment resets).
    static std::shared_ptr<WatchSession> defaultSession();
    // The watch's end of the same pair.
    static std::shared_ptr<WatchSession> watchDefaultSession();

    LinkSide side() const { return side_; }

    void setDelegate(std::weak_ptr<WatchSessionDelegate> delegate, std::string description = "WatchSessionDelegate");
    // Completes on the delegate queue after the latency (activated, or the simulated failure).
    void activate();
    WatchSessionActivationState activationState() const;
    // The textual form of the session's delegate: "nil" while there is none.
    std::string delegateDescription() const;
    bool isPaired() const;
    bool isWatchAppInstalled() const;
    bool isReachable() const;

    // The last context this end sent, and the last one it received (empty objects at first).
    Json applicationContext() const;
    Json receivedApplicationContext() const;

    // Without a reply handler a delivered message ends there; the error handler (if any) runs
    // only on failure. Handlers run on this end's delegate queue.
    void sendMessage(const Json& message, LinkReplyHandler replyHandler, LinkErrorHandler errorHandler);
    void sendMessageData(const Bytes& data, LinkDataReplyHandler replyHandler, LinkErrorHandler errorHandler);
    void transferUserInfo(const Json& userInfo);
    // Fails only while this end is not activated.
    std::optional<LinkError> updateApplicationContext(const Json& context);
    // The file's contents are taken now; a file that cannot be read is not sent.
    void transferFile(const std::filesystem::path& file, const Json& metadata);

    std::shared_ptr<SerialQueue> delegateQueue() const { return queue_; }

    // Simulation face.
    static void setSupported(bool supported);
    void setPaired(bool paired);
    void setWatchAppInstalled(bool installed);
    // Reachability belongs to the pair: both ends see it and both delegates hear of a change.
    void setReachable(bool reachable);
    void setActivationState(WatchSessionActivationState state);
    void setDelegateDescription(std::optional<std::string> description);
    // Paired, app installed and reachable, as after a successful activation.
    void simulateReadyWatch();
    // The next activate() completes with this error.
    void failNextActivation(LinkError error);
    // As if the context had arrived while this end's app was not running.
    void simulateReceivedApplicationContext(Json context);

private:
    friend class LinkPair;
    struct Private {};

public:
    WatchSession(Private, LinkSide side, std::weak_ptr<LinkPair> pair);

private:
    std::shared_ptr<WatchSessionDelegate> delegate() const;
    // A message or message data (defined beside its two users).
    template <class Payload, class Reply>
    void sendInteractive(LinkCarrier carrier, Payload payload, Reply replyHandler, LinkErrorHandler errorHandler,
                         void (WatchSessionDelegate::*plain)(WatchSession&, const Payload&),
                         void (WatchSessionDelegate::*withReply)(WatchSession&, const Payload&, Reply));

    const LinkSide side_;
    const std::weak_ptr<LinkPair> pair_;
    const std::shared_ptr<SerialQueue> queue_;
    mutable std::mutex mutex_;
    WatchSessionActivationState activationState_ = WatchSessionActivationState::notActivated;
    std::weak_ptr<WatchSessionDelegate> delegate_;
    bool hasDelegate_ = false;
    std::optional<std::string> delegateDescription_;
    std::optional<LinkError> nextActivationError_;
    Json applicationContext_ = Json::object();
    Json receivedApplicationContext_ = Json::object();
    uint64_t contextsSent_ = 0;       // towards this end
    uint64_t contextsDelivered_ = 0;  // the newest one applied here
};

}  // namespace orvex
