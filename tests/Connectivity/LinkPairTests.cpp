/*
 * Checks the simulated link between phone and watch: messages, user info, application contexts,
 * files and workout-session data, both undisturbed and with injected faults. The Pair fixture
 * activates both ends and discards what that produced; a test then sends from one end, and the
 * recorder at the other notes arrivals as text in the order they come. Time is driven through the
 * test environment, so a test advances it after sending and before looking at the result. The
 * fault plan and dice are also tested by themselves, without a link.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Health/HealthWorkoutSession.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

namespace orvex {
namespace {

// Records what reaches one end; answers messages that carry a reply handler when asked to.
class Recorder : public WatchSessionDelegate {
public:
    // When false, the reply handler is let go uncalled, which leaves the sender to run into its
    // timeout.
    bool reply = true;
    std::vector<std::string> got;
    // Messages without a reply handler are noted as "message" and those with one as "asked", so
    // the lists show which way a message came in.
    void sessionDidReceiveMessage(WatchSession&, const Json& m) override { got.push_back("message " + json::dump(m)); }
    void sessionDidReceiveMessageReplyHandler(WatchSession&, const Json& m, LinkReplyHandler r) override {
        got.push_back("asked " + json::dump(m));
        if (reply) r(Json{{"ok", true}});
    }
    void sessionDidReceiveUserInfo(WatchSession&, const Json& m) override { got.push_back("info " + json::dump(m)); }
    void sessionDidReceiveApplicationContext(WatchSession&, const Json& m) override {
        got.push_back("context " + json::dump(m));
    }
    void sessionDidReceiveFile(WatchSession&, const SessionFile& f) override {
        // The file is read during the callback, so the list holds its content as it was on
        // arrival. value() relies on the read having worked.
        auto bytes = Files::readFile(f.fileURL);
        got.push_back("file " + std::string(bytes.value().begin(), bytes.value().end()) + " " + json::dump(f.metadata));
    }
    void sessionReachabilityDidChange(WatchSession& s) override {
        got.push_back(std::string("reachable ") + (s.isReachable() ? "true" : "false"));
    }
};

struct Pair : ::testing::Test {
    TestEnvironment env;
    std::shared_ptr<WatchSession> phone = WatchSession::defaultSession();
    std::shared_ptr<WatchSession> watch = WatchSession::watchDefaultSession();
    std::shared_ptr<Recorder> atPhone = std::make_shared<Recorder>();
    std::shared_ptr<Recorder> atWatch = std::make_shared<Recorder>();
    std::vector<std::string> outcome;

    void SetUp() override {
        phone->setDelegate(atPhone);
        watch->setDelegate(atWatch);
        phone->activate();
        watch->activate();
        phone->simulateReadyWatch();
        // Activation and readiness can cause callbacks of their own. They have to be delivered
        // before the lists are cleared, or they would turn up among a test's results.
        env.runUntilIdle();
        env.advanceBy(1.0);
        atPhone->got.clear();
        atWatch->got.clear();
    }
    // Sends from the watch and notes which handler runs, with n to tell sends apart. Both handlers
    // write to the same list, so a send that ended in a reply as well as an error would leave two
    // entries.
    void ask(int n) {
        watch->sendMessage(
            Json{{"n", n}}, [this, n](const Json&) { outcome.push_back("reply " + std::to_string(n)); },
            [this, n](const LinkError& e) { outcome.push_back("error " + std::to_string(n) + " " + std::to_string(e.rawValue())); });
    }
};

TEST_F(Pair, AMessageWithAReplyHandlerEndsInExactlyOneReplyOrError) {
    struct Case {
        LinkFault fault;
        std::vector<std::string> delivered;
        std::string outcome;
    };
    // drop and replyLost look alike to the sender, which gets 7012 for both, but with replyLost
    // the phone has already received the message. A duplicate is delivered and answered twice, yet
    // only one reply may come back.
    const std::vector<Case> cases{
        {LinkFault::none, {"asked {\"n\":1}"}, "reply 1"},
        {LinkFault::drop, {}, "error 1 7012"},
        {LinkFault::duplicate, {"asked {\"n\":1}", "asked {\"n\":1}"}, "reply 1"},
        {LinkFault::unreachable, {}, "error 1 7007"},
        {LinkFault::replyLost, {"asked {\"n\":1}"}, "error 1 7012"},
        {LinkFault::delay, {"asked {\"n\":1}"}, "reply 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(linkFaultName(c.fault)));
        atPhone->got.clear();
        outcome.clear();
        // An injected fault is spent on one send, so it is set anew for each case.
        LinkPair::shared()->injectFault(LinkCarrier::message, c.fault);
        ask(1);
        // Long enough for the delayed delivery and for the timeout to have passed.
        env.advanceBy(30.0);
        EXPECT_EQ(atPhone->got, c.delivered);
        EXPECT_EQ(outcome, std::vector<std::string>{c.outcome});
    }
    // A receiver that never answers leaves the sender with the timeout.
    atPhone->reply = false;
    outcome.clear();
    ask(2);
    // Pins the timeout from both sides: nothing after 4.9 seconds, the error by 5.1.
    env.advanceBy(4.9);
    EXPECT_TRUE(outcome.empty());
    env.advanceBy(0.2);
    EXPECT_EQ(outcome, std::vector<std::string>{"error 2 7012"});
}

TEST_F(Pair, UnreachableOrInactiveSendsFailAtOnceAndQueuedCarriersWaitInOrder) {
    // Both ends are told of this change. The watch's list is cleared afterwards but the phone's is
    // not, so "reachable false" still heads the phone's list further down.
    phone->setReachable(false);
    env.runUntilIdle();
    EXPECT_EQ(atWatch->got, std::vector<std::string>{"reachable false"});
    atWatch->got.clear();
    ask(1);
    watch->transferUserInfo(Json{{"i", 1}});
    watch->transferUserInfo(Json{{"i", 2}});
    // Contexts replace each other while they wait, so only the second arrives once the link is
    // back. The user infos queue up, and both arrive in the order they were sent.
    phone->updateApplicationContext(Json{{"c", 1}});
    phone->updateApplicationContext(Json{{"c", 2}});
    // The message fails with 7007 and not with the timeout's 7012, although ten seconds pass. It
    // isn't kept for later either: no "asked" entry follows when the link returns.
    env.advanceBy(10.0);
    EXPECT_EQ(outcome, std::vector<std::string>{"error 1 7007"});
    EXPECT_TRUE(atPhone->got.size() == 1 && atPhone->got[0] == "reachable false");

    phone->setReachable(true);
    env.advanceBy(1.0);
    EXPECT_EQ(atPhone->got, (std::vector<std::string>{"reachable false", "reachable true", "info {\"i\":1}",
                                                      "info {\"i\":2}"}));
    EXPECT_EQ(atWatch->got, (std::vector<std::string>{"reachable true", "context {\"c\":2}"}));
    EXPECT_EQ(watch->receivedApplicationContext(), (Json{{"c", 2}}));

    // A session that was never activated refuses interactive sends.
    phone->setActivationState(WatchSessionActivationState::notActivated);
    std::vector<int> codes;
    // The phone is reachable again by now, so 7004 comes from the activation state alone. The
    // context update below reports its error through the return value, not through a handler.
    phone->sendMessage(Json{{"x", 1}}, nullptr, [&](const LinkError& e) { codes.push_back(e.rawValue()); });
    EXPECT_TRUE(phone->updateApplicationContext(Json::object()).has_value());
    env.advanceBy(1.0);
    EXPECT_EQ(codes, std::vector<int>{7004});
}

TEST_F(Pair, QueuedFaultsLoseRepeatOrOvertakeAndAFileArrivesWithItsMetadata) {
    auto pair = LinkPair::shared();
    // Each fault hits the next user info only: 1 is lost, 2 is doubled and 3 is held back, while 4
    // and the file pass untouched.
    pair->injectFault(LinkCarrier::userInfo, LinkFault::drop);
    watch->transferUserInfo(Json{{"i", 1}});
    pair->injectFault(LinkCarrier::userInfo, LinkFault::duplicate);
    watch->transferUserInfo(Json{{"i", 2}});
    pair->injectFault(LinkCarrier::userInfo, LinkFault::reorder);
    watch->transferUserInfo(Json{{"i", 3}});
    watch->transferUserInfo(Json{{"i", 4}});
    const auto file = temporaryDirectory(LinkSide::watch) / "set.csv";
    ASSERT_FALSE(Files::writeAtomically(file, std::string_view("a,b\n1,2")));
    watch->transferFile(file, Json{{"type", "watchSetCSV"}});
    env.advanceBy(5.0);
    // The copy of 2 comes one latency after the first; 3 is overtaken by what followed it.
    EXPECT_EQ(atPhone->got, (std::vector<std::string>{"info {\"i\":2}", "info {\"i\":4}",
                                                      "file a,b\n1,2 {\"type\":\"watchSetCSV\"}", "info {\"i\":2}",
                                                      "info {\"i\":3}"}));
    EXPECT_EQ(pair->faultHistory().size(), 3u);
}

TEST(LinkFaultPlan, ParsesSettingsAndRefusesNonsense) {
    std::string error;
    // A setting without a prefix reaches carriers in general, as the drop rate on files shows. One
    // with a prefix stays with its carrier, so userInfo keeps a replyLost of 0.
    auto plan = LinkFaultPlan::parse("seed=7,drop=0.1,message.replyLost=0.3,delaySeconds=1.5", &error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(plan->seed, 7u);
    EXPECT_EQ((*plan)[LinkCarrier::file].drop, 0.1);
    EXPECT_EQ((*plan)[LinkCarrier::message].replyLost, 0.3);
    EXPECT_EQ((*plan)[LinkCarrier::userInfo].replyLost, 0.0);
    EXPECT_EQ(plan->delaySeconds, 1.5);
    // In turn: no value, a rate above 1, a negative seed, an unknown fault, an unknown carrier, an
    // unknown fault on a known carrier, and a rate that is not a number. NaN compares false with
    // everything, so checking for below 0 or above 1 would not catch it.
    for (const char* bad : {"drop", "drop=2", "seed=-1", "teleport=0.1", "pigeon.drop=0.1", "message.melt=0.1",
                            "drop=nan"}) {
        EXPECT_FALSE(LinkFaultPlan::parse(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // The same seed gives the same faults.
    LinkFaultDice a(9), b(9);
    LinkFaultRates rates{.drop = 0.3, .duplicate = 0.3};
    for (int i = 0; i < 50; ++i) EXPECT_EQ(a.draw(rates), b.draw(rates));
}

struct Mirror : HealthWorkoutSessionDelegate {
    std::vector<std::string> got;
    void workoutSessionDidChangeToFromDate(HealthWorkoutSession&, HealthWorkoutSessionState to,
                                           HealthWorkoutSessionState from, Date) override {
        // Written old state first, although the callback passes the new one first.
        got.push_back("state " + std::to_string(rawValue(from)) + "->" + std::to_string(rawValue(to)));
    }
    void workoutSessionDidReceiveDataFromRemoteWorkoutSession(HealthWorkoutSession&, const std::vector<Bytes>& d) override {
        got.push_back("data " + std::string(d.at(0).begin(), d.at(0).end()));
    }
};

TEST_F(Pair, TheWatchSessionMirrorsToThePhoneAndItsDataTakesTheLinkFaults) {
    auto phoneStore = std::make_shared<HealthStore>(LinkSide::phone);
    auto phoneSide = std::make_shared<Mirror>();
    std::shared_ptr<HealthWorkoutSession> mirror;
    // Has to be set before mirroring starts, because this handler is how the phone's side gets
    // hold of its session and attaches the recorder.
    phoneStore->setWorkoutSessionMirroringStartHandler([&](std::shared_ptr<HealthWorkoutSession> s) {
        mirror = s;
        s->setDelegate(phoneSide);
    });
    auto created = HealthWorkoutSession::create(std::make_shared<HealthStore>(LinkSide::watch), {});
    ASSERT_TRUE(created.session);
    auto session = created.session;
    // The session was created with an empty configuration, so these two values are the defaults.
    EXPECT_EQ(static_cast<int>(session->workoutConfiguration().activityType), 20);
    EXPECT_EQ(static_cast<int>(session->workoutConfiguration().locationType), 2);
    std::vector<std::string> results;
    auto record = [&](bool ok, const std::optional<HealthError>&) { results.push_back(ok ? "ok" : "failed"); };
    session->sendDataToRemoteWorkoutSession(Bytes{'x'}, record);  // nothing mirrored yet
    session->startActivity(env.now());
    session->startMirroringToCompanionDevice(record);
    env.advanceBy(1.0);
    ASSERT_TRUE(mirror);
    EXPECT_TRUE(mirror->isMirror());
    EXPECT_EQ(mirror->state(), HealthWorkoutSessionState::running);

    // Applies to the first send only: "a" arrives, but its confirmation is lost. Its failure is
    // reported after the ok for "b", so completions come in another order than the sends. The four
    // results are thus "x" failed, mirroring ok, "b" ok and "a" failed.
    LinkPair::shared()->injectFault(LinkCarrier::healthData, LinkFault::replyLost);
    session->sendDataToRemoteWorkoutSession(Bytes{'a'}, record);
    session->sendDataToRemoteWorkoutSession(Bytes{'b'}, record);
    session->end();
    env.advanceBy(10.0);
    EXPECT_EQ(results, (std::vector<std::string>{"failed", "ok", "ok", "failed"}));
    // The end must not overtake data sent before it, so the change from running to ended comes
    // last.
    EXPECT_EQ(phoneSide->got, (std::vector<std::string>{"data a", "data b", "state 2->3"}));

    // Arms a failure for the next creation, which reports it in the error field of its result.
    HealthWorkoutSession::failNextCreation(HealthError{5, "denied"});
    EXPECT_EQ(HealthWorkoutSession::create(std::make_shared<HealthStore>(), {}).error, (HealthError{5, "denied"}));
}

}  // namespace
}  // namespace orvex
