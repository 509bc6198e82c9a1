#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "UI/WorkoutViewTestSupport.hpp"
#include "Simulation/SimulatedWatchPair.hpp"

using namespace orvex;
using namespace orvex::enginetest;
using namespace orvex::uitest;
using ui::TapResult;

namespace {

// The buttons a user can see, by title, in tree order (dialog buttons included).
void collectButtons(const ui::Node& node, std::vector<std::string>& out) {
    if (node.kind == "Button") out.push_back(node.text());
    for (const auto& m : node.modifiers) {
        for (const auto& c : m.content) collectButtons(c, out);
    }
    for (const auto& c : node.children) collectButtons(c, out);
}

const ui::Node* findButton(const ui::Node& node, const std::string& title) {
    if (node.kind == "Button" && node.text() == title) return &node;
    for (const auto& m : node.modifiers) {
        for (const auto& c : m.content) {
            if (auto* b = findButton(c, title)) return b;
        }
    }
    for (const auto& c : node.children) {
        if (auto* b = findButton(c, title)) return b;
    }
    return nullptr;
}

class ScreenTest : public WorkoutViewTest {
protected:
    // The panel's and prompts' buttons: the header's two device buttons left out.
    std::vector<std::string> buttons() {
        std::vector<std::string> all;
        collectButtons(screen.tree(), all);
        std::erase_if(all, [](const std::string& t) { return t == "Watch" || t == "AirPods"; });
        return all;
    }
    bool disabled(const std::string& title) {
        const ui::Node* b = findButton(screen.tree(), title);
        return b && b->prop("disabled");
    }
};

}  // namespace

TEST_F(ScreenTest, LayersFollowTheState) {
    showAirPods();
    EXPECT_TRUE(shows("systemName=\"xmark\""));
    EXPECT_FALSE(shows("key=\"%lld\""));
    EXPECT_EQ(tap("xmark"), TapResult::tapped);
    EXPECT_EQ(host, std::vector<std::string>{"dismiss"});
    EXPECT_EQ(state(), WorkoutState::ready());

    for (int64_t n : {3, 2}) {
        report(WorkoutState::countdown(n));
        EXPECT_FALSE(shows("systemName=\"xmark\""));
        EXPECT_TRUE(shows("Text \"" + std::to_string(n) + "\" key=\"%lld\""));
    }
    report(WorkoutState::active());
    EXPECT_FALSE(shows("key=\"%lld\""));

    // Both prompts: the AirPods card lies on top, and under it the watch card waits.
    WatchSession::defaultSession()->setWatchAppInstalled(false);
    SimulatedHeadphones::shared()->takeOutOfEars();
    env.runUntilIdle();
    report(WorkoutState::ready());
    EXPECT_EQ(tap("Watch"), TapResult::tapped);
    EXPECT_EQ(tap("AirPods"), TapResult::covered);  // the watch card's dim takes the touch
    model->selectAirPodsDevice();
    env.runUntilIdle();
    const std::string dump = screen.dump();
    ASSERT_NE(dump.find("\"AirPods Required\""), std::string::npos);
    EXPECT_LT(dump.find("\"Apple Watch App Required\""), dump.find("\"AirPods Required\""));
    EXPECT_EQ(tap("Cancel"), TapResult::covered);
    EXPECT_EQ(tap("OK"), TapResult::tapped);
    EXPECT_FALSE(shows("AirPods Required"));
    EXPECT_TRUE(shows("Apple Watch App Required"));
    EXPECT_EQ(tap("Cancel"), TapResult::tapped);
    EXPECT_FALSE(shows("Apple Watch App Required"));
}

TEST_F(ScreenTest, CardAreaByState) {
    showAirPods(3, 5);
    WorkoutSession session = model->session().get();
    session.currentSetRepsCompleted = 2;
    session.completedReps = {5};
    struct Case {
        WorkoutState state;
        const char* reps;  // the repetition card's figure, or null for no cards
        bool permissionCard;
    };
    const Case cases[] = {
        {WorkoutState::countdown(3), "2/5", true},  {WorkoutState::ready(), "2/5", true},
        {WorkoutState::communicating(), "2/5", true}, {WorkoutState::active(), "2/5", true},
        {WorkoutState::paused(), "2/5", true},      {WorkoutState::readyToLift(), "2/5", true},
        {WorkoutState::resting(20, 30), "5/5", false}, {WorkoutState::completed(), "2/5", false},
        {WorkoutState::cancelled(), nullptr, false},
    };
    for (bool flagged : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.state.description() + (flagged ? " flagged" : ""));
            session.state = c.state;
            model->workoutEngineDidUpdateSession(*model->engine(), session);
            if (flagged) model->workoutEngineDidEncounterMotionPermissionError(*model->engine(), OrvexError{"OrvexSDK", 1002, "AirPods are not in your ears"});
            env.runUntilIdle();
            EXPECT_EQ(shows("\"Reps\""), c.reps != nullptr);
            if (c.reps) {
                EXPECT_TRUE(shows("Text \"" + std::string(c.reps) + "\""));
                EXPECT_TRUE(shows("Text \"1/3\""));  // finished sets out of all
            }
            EXPECT_EQ(shows("Motion Permission Required"), flagged && c.permissionCard);
            // The header and the panel stay, whatever the cards do.
            EXPECT_TRUE(shows("\"Squat\""));
        }
    }
}

// The rule with nothing selected yet, run as the screen appears.
TEST_F(ScreenTest, DeviceSelectionFromNothing) {
    struct Case {
        DeviceType configured;
        bool watchApp;
        bool inEars;
        const char* line;  // null: nothing selected
        DeviceType engineDevice;
    };
    const Case cases[] = {
        {DeviceType::watch, true, true, "⌚ Respecting configured Watch device - setting selectedDevice to .watch",
         DeviceType::watch},
        {DeviceType::airpods, true, true, "🎧 Respecting configured AirPods device - setting selectedDevice to .airpods",
         DeviceType::airpods},
        {DeviceType::none, false, true, "🎧 Auto-selected headphones (fallback) - setting selectedDevice to .airpods",
         DeviceType::airpods},
        {DeviceType::none, false, false, nullptr, DeviceType::none},
        {DeviceType::airpods, true, false, nullptr, DeviceType::airpods},
        {DeviceType::watch, false, true, nullptr, DeviceType::watch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.configured)) + (c.watchApp ? " app" : "") + (c.inEars ? " in" : ""));
        WatchSession::defaultSession()->setPaired(true);
        WatchSession::defaultSession()->setWatchAppInstalled(c.watchApp);
        HeadphoneMotionManager::shared();
        connectAirPods(c.inEars);
        logLines.clear();
        show(makeConfig(c.configured, 2, 5, 30, 3));
        EXPECT_TRUE(logged("🔍 updateDeviceSelection called - config.deviceType: " + std::string(rawValue(c.configured)) +
                           ", selectedDevice: nil, watchAvailable: " + (c.watchApp ? "true" : "false") +
                           ", headphonesAvailable: " + (c.inEars ? "true" : "false")));
        if (c.line) {
            EXPECT_TRUE(logged(c.line));
        }
        EXPECT_EQ(model->engine()->session().config.deviceType, c.engineDevice);
        // With nothing selected the start button is disabled.
        if (!c.line) {
            EXPECT_TRUE(disabled("Start Workout"));
        }
        if (c.line && c.configured != DeviceType::watch) {
            EXPECT_FALSE(disabled("Start Workout"));
        }
        if (c.configured == DeviceType::watch && c.line) {
            EXPECT_TRUE(shows("Start workout on watch"));
        }
        screen.install(ui::View());
        model.reset();
        env.runUntilIdle();
    }
}

// The rule with a selection, run at each change of the in-ear flag.
TEST_F(ScreenTest, DeviceSelectionKeepsSwitchesOrDropsIt) {
    struct Case {
        const char* name;
        DeviceType configured;  // reported after the watch was selected
        bool watchAppAfter;
        bool inEarsAfter;
        const char* line;
        std::optional<DeviceType> selectedAfter;
        DeviceType engineAfter;
    };
    const Case cases[] = {
        {"watch kept while its app is there", DeviceType::watch, true, false, nullptr, DeviceType::watch,
         DeviceType::watch},
        {"watch kept when configured", DeviceType::watch, false, true,
         "⌚ Keeping Watch selection despite unavailability (user configured)", DeviceType::watch, DeviceType::watch},
        {"watch dropped for none", DeviceType::none, false, true, "⌚ Deselected Watch (no longer available, config is .none)",
         std::nullopt, DeviceType::watch},
        {"watch to AirPods", DeviceType::airpods, false, true, "🎧 Switched to headphones (Watch unavailable)",
         DeviceType::airpods, DeviceType::airpods},
        {"watch dropped for AirPods out", DeviceType::airpods, false, false, "⌚ Deselected Watch (no longer available)",
         std::nullopt, DeviceType::watch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatchSession::defaultSession()->setPaired(true);
        WatchSession::defaultSession()->setWatchAppInstalled(true);
        HeadphoneMotionManager::shared();
        connectAirPods(!c.inEarsAfter);
        show(makeConfig(DeviceType::watch, 2, 5, 30, 3));
        ASSERT_TRUE(shows("Start workout on watch"));
        report(WorkoutState::ready(), c.configured);
        WatchSession::defaultSession()->setWatchAppInstalled(c.watchAppAfter);
        logLines.clear();
        if (c.inEarsAfter) {
            SimulatedHeadphones::shared()->putInEars();
        } else {
            SimulatedHeadphones::shared()->takeOutOfEars();
        }
        env.runUntilIdle();
        screen.tree();
        env.runUntilIdle();
        ASSERT_TRUE(logged("selectedDevice: Apple Watch,"));
        if (c.line) {
            EXPECT_TRUE(logged(c.line));
        }
        // The next run (the flag flipped back) shows where the selection went.
        logLines.clear();
        if (c.inEarsAfter) {
            SimulatedHeadphones::shared()->takeOutOfEars();
        } else {
            SimulatedHeadphones::shared()->putInEars();
        }
        env.runUntilIdle();
        screen.tree();
        const std::string after = c.selectedAfter ? std::string(rawValue(*c.selectedAfter)) : std::string("nil");
        EXPECT_TRUE(logged("selectedDevice: " + after + ","));
        // Only the switch to AirPods tells the engine.
        EXPECT_EQ(model->engine()->session().config.deviceType, c.engineAfter);
        screen.install(ui::View());
        model.reset();
        env.runUntilIdle();
    }

    // AirPods selected and taken out: the selection stays and the start waits for them.
    showAirPods();
    ASSERT_FALSE(disabled("Start Workout"));
    SimulatedHeadphones::shared()->takeOutOfEars();
    env.runUntilIdle();
    screen.tree();
    EXPECT_TRUE(logged("🎧 AirPods removed but keeping selection - Start button will be disabled"));
    EXPECT_TRUE(disabled("Start Workout"));
    SimulatedHeadphones::shared()->putInEars();
    env.runUntilIdle();
    EXPECT_FALSE(disabled("Start Workout"));
}

TEST_F(ScreenTest, DeviceButtonsSelectOrPrompt) {
    WatchSession::defaultSession()->setPaired(true);
    WatchSession::defaultSession()->setWatchAppInstalled(false);
    connectAirPods(false);
    show(makeConfig(DeviceType::airpods, 2, 5, 30, 3));
    ASSERT_TRUE(disabled("Start Workout"));
    tap("Watch");
    EXPECT_TRUE(shows("Apple Watch App Required"));
    EXPECT_TRUE(disabled("Start Workout"));
    tap("Cancel");
    tap("AirPods");
    EXPECT_TRUE(shows("AirPods Required"));
    EXPECT_TRUE(shows("\"Put your AirPods Pro or AirPods Max in your ears to start your workout.\""));
    tap("OK");
    EXPECT_TRUE(disabled("Start Workout"));

    // With the app the watch is selected although AirPods were configured.
    WatchSession::defaultSession()->setWatchAppInstalled(true);
    tap("Watch");
    EXPECT_FALSE(shows("Apple Watch App Required"));
    EXPECT_EQ(model->engine()->session().config.deviceType, DeviceType::watch);
    EXPECT_TRUE(shows("Start workout on watch"));
}

TEST_F(ScreenTest, PromptTextsAndButtons) {
    SimulatedHostApp::shared()->removeInfoValue("CFBundleDisplayName");
    SimulatedHostApp::shared()->setInfoValue("CFBundleName", "");
    WatchSession::defaultSession()->setPaired(true);
    WatchSession::defaultSession()->setWatchAppInstalled(false);
    showAirPods();
    tap("Watch");
    EXPECT_TRUE(shows("\"Install  on your Apple Watch using the Watch app on your iPhone.\""));
    EXPECT_FALSE(shows(model->watchAppErrorMessage().get()));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Start Workout", "", "Open Watch App", "Cancel"}));
    EXPECT_EQ(tap("Open Watch App"), TapResult::tapped);
    EXPECT_EQ(AppServices::shared()->openedURLs(), std::vector<std::string>{"itms-watchs://"});
    EXPECT_FALSE(model->hasWatchAppError().get());
    EXPECT_EQ(model->watchAppErrorMessage().get(), "");

    SimulatedHostApp::shared()->setInfoValue("CFBundleDisplayName", "Lift <&> \"Co\"");
    tap("Watch");
    EXPECT_TRUE(shows("\"Install Lift <&> \\\"Co\\\" on your Apple Watch"));
}

TEST_F(ScreenTest, ControlPanelByState) {
    showAirPods();
    struct Case {
        WorkoutState state;
        bool flagged;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {WorkoutState::countdown(3), false, {"End Workout"}},
        {WorkoutState::resting(20, 30), false, {"Skip", "Pause", "Finish"}},
        {WorkoutState::ready(), false, {"Start Workout", "xmark"}},
        {WorkoutState::communicating(), false, {}},
        {WorkoutState::active(), false, {"Pause", "Finish"}},
        {WorkoutState::paused(), false, {"Resume", "Finish"}},
        {WorkoutState::paused(), true, {"Finish"}},
        {WorkoutState::readyToLift(), false, {"Start Set", "Finish"}},
        {WorkoutState::completed(), false, {"Close"}},
        {WorkoutState::cancelled(), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description() + (c.flagged ? " flagged" : ""));
        report(c.state);
        if (c.flagged) {
            model->workoutEngineDidEncounterMotionPermissionError(*model->engine(), OrvexError{"OrvexSDK", 1002, "out"});
            env.runUntilIdle();
        }
        std::vector<std::string> shown = buttons();
        std::replace(shown.begin(), shown.end(), std::string(), std::string("xmark"));
        EXPECT_EQ(shown, c.buttons);
    }

    // A tap that lands after the state moved on does what the new state asks: nothing here.
    report(WorkoutState::readyToLift());
    const ui::Node tree = screen.tree();
    auto startSet = findButton(tree, "Start Set")->action;
    report(WorkoutState::communicating());
    startSet();
    env.runUntilIdle();
    EXPECT_EQ(state(), WorkoutState::communicating());
}

// A real run: start, a repetition, pause, resume, rest with its own pause, next set, finish.
TEST_F(ScreenTest, ButtonsDriveTheEngine) {
    showAirPods(2, 2, 3);
    EXPECT_EQ(tap("Start Workout"), TapResult::tapped);
    EXPECT_EQ(state(), WorkoutState::countdown(3));
    env.advanceBy(3);
    ASSERT_EQ(state(), WorkoutState::active());
    rep(*model->engine());
    EXPECT_EQ(tap("Pause"), TapResult::tapped);
    EXPECT_EQ(state(), WorkoutState::paused());
    tap("Resume");
    env.advanceBy(3);
    ASSERT_EQ(state(), WorkoutState::active());
    rep(*model->engine());
    env.runUntilIdle();
    ASSERT_TRUE(state().is<WorkoutState::Resting>());
    EXPECT_EQ(tap("Pause"), TapResult::tapped);
    EXPECT_TRUE(model->engine()->restTimerState()->isPaused);
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Skip", "Resume", "Finish"}));
    tap("Resume");
    EXPECT_FALSE(model->engine()->restTimerState()->isPaused);
    tap("Skip");
    EXPECT_FALSE(state().is<WorkoutState::Resting>());
    EXPECT_TRUE(host.empty());
}

TEST_F(ScreenTest, ExitDialogAnswers) {
    struct Case {
        const char* answer;
        std::vector<std::string> host;
        bool engineHeld;  // the workout stays paused for the dialog
    };
    const Case cases[] = {
        {"Save & Exit", {"completion stoppedEarly"}, false},
        {"Exit Without Saving", {"completion none"}, false},
        {"Cancel", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        host.clear();
        showAirPods();
        tap("Start Workout");
        env.advanceBy(3);
        rep(*model->engine());
        env.runUntilIdle();
        EXPECT_EQ(tap("Finish"), TapResult::tapped);
        ASSERT_TRUE(shows(".confirmationDialog title=\"End Your Workout?\" titleVisibility=visible presented=true"));
        EXPECT_EQ(tap("Finish"), TapResult::covered);
        EXPECT_EQ(tap(c.answer), TapResult::tapped);
        EXPECT_FALSE(model->showExitConfirmation().get());
        EXPECT_EQ(::testing::PrintToString(host), ::testing::PrintToString(c.host));
        screen.install(ui::View());
        model.reset();
        env.runUntilIdle();
    }
}

// Cancel resumes what opening the dialog paused, and leaves a pause the user made before it.
TEST_F(ScreenTest, ExitDialogCancelKeepsTheUsersOwnPause) {
    showAirPods(2, 2, 3);
    tap("Start Workout");
    env.advanceBy(3);
    rep(*model->engine());
    env.runUntilIdle();
    ASSERT_EQ(state(), WorkoutState::active());

    // The dialog paused the set: Cancel resumes it (the countdown, then lifting).
    tap("Finish");
    ASSERT_EQ(state(), WorkoutState::paused());
    tap("Cancel");
    EXPECT_TRUE(state().is<WorkoutState::Countdown>());
    env.advanceBy(3);
    ASSERT_EQ(state(), WorkoutState::active());

    // The user paused the set: it stays paused.
    tap("Pause");
    tap("Finish");
    ASSERT_TRUE(model->showExitConfirmation().get());
    tap("Cancel");
    env.advanceBy(5);
    EXPECT_EQ(state(), WorkoutState::paused());
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Resume", "Finish"}));
    tap("Resume");
    env.advanceBy(3);
    rep(*model->engine());
    env.runUntilIdle();
    ASSERT_TRUE(state().is<WorkoutState::Resting>());

    // The user paused the rest: it stays paused, with the time it had.
    tap("Pause");
    const double left = *model->engine()->restTimerState()->pausedRemainingTime;
    tap("Finish");
    tap("Cancel");
    env.advanceBy(60);
    ASSERT_TRUE(state().is<WorkoutState::Resting>());
    EXPECT_TRUE(model->engine()->restTimerState()->isPaused);
    EXPECT_EQ(*model->engine()->restTimerState()->pausedRemainingTime, left);
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Skip", "Resume", "Finish"}));

    // The dialog paused the rest: Cancel lets it run again.
    tap("Resume");
    tap("Finish");
    EXPECT_TRUE(model->engine()->restTimerState()->isPaused);
    tap("Cancel");
    EXPECT_FALSE(model->engine()->restTimerState()->isPaused);
    EXPECT_TRUE(host.empty());
}

// The countdown's dim lies over the whole screen but takes no touches: its one button works.
TEST_F(ScreenTest, EndWorkoutCanBeTappedThroughTheCountdown) {
    showAirPods();
    tap("Start Workout");
    ASSERT_TRUE(state().is<WorkoutState::Countdown>());
    EXPECT_EQ(tap("End Workout"), TapResult::tapped);
    EXPECT_EQ(host, std::vector<std::string>{"completion none"});
    EXPECT_FALSE(model->showExitConfirmation().get());

    host.clear();
    screen.install(ui::View());
    showAirPods();
    tap("Start Workout");
    env.advanceBy(3);
    rep(*model->engine());
    tap("Pause");
    tap("Resume");
    ASSERT_TRUE(state().is<WorkoutState::Countdown>());
    EXPECT_EQ(tap("End Workout"), TapResult::tapped);
    EXPECT_TRUE(model->showExitConfirmation().get());
    EXPECT_TRUE(host.empty());
}

// A refused resume leaves only Finish while the AirPods are out; once they are back, Resume
// returns and resumes.
TEST_F(ScreenTest, PausedPanelOffersResumeAgainOnceTheRefusedDeviceIsBack) {
    showAirPods();
    tap("Start Workout");
    env.advanceBy(3);
    tap("Pause");
    SimulatedHeadphones::shared()->takeOutOfEars();
    env.runUntilIdle();
    tap("Resume");
    ASSERT_TRUE(model->hasPermissionError().get());
    EXPECT_EQ(buttons(), std::vector<std::string>{"Finish"});
    EXPECT_TRUE(shows("Motion Permission Required"));
    SimulatedHeadphones::shared()->putInEars();
    env.runUntilIdle();
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Resume", "Finish"}));
    EXPECT_EQ(tap("Resume"), TapResult::tapped);
    EXPECT_TRUE(state().is<WorkoutState::Countdown>());
}

// A rest a host passes unchecked reads 0:00 on the screen, however far below zero.
TEST_F(ScreenTest, NegativeRestReadsAsNoTimeLeft) {
    for (int64_t rest : {int64_t{-10}, int64_t{-70}, std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(rest);
        connectAirPods();
        show(makeConfig(DeviceType::airpods, 2, 5, rest, 3));
        const std::string dump = screen.dump();
        EXPECT_NE(dump.find("Text \"0:00\""), std::string::npos) << dump;
        EXPECT_EQ(dump.find(":-"), std::string::npos) << dump;
        screen.install(ui::View());
        model.reset();
        env.runUntilIdle();
    }
}

// The three cards scroll when the phone is too short for the column; the header and the control
// panel lie outside the scroll region, so they stay on the screen. In a rest the region shows
// its end first: the active rest card.
TEST_F(ScreenTest, TheCardsScrollAndTheHeaderAndPanelStay) {
    showAirPods(2, 2, 3);
    auto region = [this]() -> const ui::Node* {
        const ui::Node& root = screen.tree();
        std::function<const ui::Node*(const ui::Node&)> find = [&](const ui::Node& n) -> const ui::Node* {
            if (n.kind == "ScrollView") return &n;
            for (const auto& c : n.children) {
                if (auto* f = find(c)) return f;
            }
            return nullptr;
        };
        return find(root);
    };
    struct Case {
        WorkoutState state;
        const char* anchor;
        std::vector<std::string> outside;  // the panel's buttons
    };
    const Case cases[] = {
        {WorkoutState::ready(), "top", {"Start Workout"}},
        {WorkoutState::active(), "top", {"Pause", "Finish"}},
        {WorkoutState::resting(20, 30), "bottom", {"Skip", "Pause", "Finish"}},
        {WorkoutState::completed(), "top", {"Close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description());
        report(c.state);
        const ui::Node* scroll = region();
        ASSERT_NE(scroll, nullptr);
        const std::string inside = ui::dumpNode(*scroll);
        EXPECT_EQ(inside.rfind("ScrollView axes=vertical anchor=" + std::string(c.anchor) + "\n", 0), 0u) << inside;
        for (const char* card : {"\"Reps\"", "\"Sets\"", "\"Rest\""}) EXPECT_NE(inside.find(card), std::string::npos);
        EXPECT_EQ(inside.find("Button"), std::string::npos);
        EXPECT_EQ(inside.find("\"Squat\""), std::string::npos);
        for (const auto& title : c.outside) EXPECT_NE(std::find(buttons().begin(), buttons().end(), title), buttons().end());
    }
}

// Values a host may pass unchecked still give a defined screen.
TEST_F(ScreenTest, UncheckedConfigurationsGiveADefinedTree) {
    struct Case {
        int64_t sets, reps, rest, countdown;
        const char* reps_text;
    };
    const Case cases[] = {
        {0, 0, 30, 3, "Text \"0/0\""},
        {2, 5, -10, 0, "Text \"0/5\""},
        {2, 9'000'000'000'000'000'000, 30, 3, "Text \"0/9000000000000000000\""},
        {2, -3, 30, 3, "Text \"0/0\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reps_text);
        connectAirPods();
        show(makeConfig(DeviceType::airpods, c.sets, c.reps, c.rest, c.countdown));
        const std::string dump = screen.dump();
        EXPECT_NE(dump.find(c.reps_text), std::string::npos);
        EXPECT_EQ(dump.find("nan"), std::string::npos);
        EXPECT_EQ(dump.find("Text \"-"), std::string::npos);
        EXPECT_EQ(dump.find("/-"), std::string::npos);
        if (c.sets == 0) {
            EXPECT_NE(dump.find("ProgressView value=0 total=0"), std::string::npos);
        }
        tap("Start Workout");
        env.advanceBy(5);
        EXPECT_EQ(screen.dump().find("nan"), std::string::npos);
        // A rest shows the set as full: the target, never below zero.
        report(WorkoutState::resting(0, 0));
        EXPECT_EQ(screen.dump().find("/-"), std::string::npos);
        screen.install(ui::View());
        model.reset();
        env.runUntilIdle();
    }
}

namespace {

// The screen with the watch app and the phone end of the link both simulated in this process.
class WatchScreenTest : public ScreenTest {
protected:
    void fromWatch(const std::string& event, Json payload = Json::object()) {
        pair.watchLink()->sendSimpleEvent(event, payload);
        env.advanceBy(1.0);
    }
    // The watch's user starts on the watch and counts a whole set there.
    void liftASetOnTheWatch(int64_t reps) {
        pair.watch()->startWorkout();
        pair.settle(6.0);
        ASSERT_TRUE(shows("Text \"Lifting\"")) << screen.dump();
        for (int64_t n = 1; n <= reps; ++n) fromWatch("watchRepDetected", Json{{"count", n}});
    }

    orvex::testing::SimulatedWatchPair pair{env};
};

}  // namespace

// A screen opened for AirPods (or for no device) whose user picks the watch runs a watch
// workout: the watch is sent the workout, so "Start workout on watch" is true.
TEST_F(WatchScreenTest, ChoosingTheWatchOnAnotherDevicesScreenRunsTheWorkoutOnTheWatch) {
    for (DeviceType configured : {DeviceType::airpods, DeviceType::none}) {
        SCOPED_TRACE(std::string(rawValue(configured)));
        host.clear();
        connectAirPods(configured == DeviceType::airpods);
        show(makeConfig(configured, 1, 3, 5, 0));
        tap("Watch");
        ASSERT_TRUE(shows("Start workout on watch"));
        pair.settle(2.0);
        EXPECT_FALSE(model->hasWatchAppError().get());
        ASSERT_TRUE(pair.phone()->lastSentConfig());
        EXPECT_EQ(pair.phone()->lastSentConfig()->config.deviceType, DeviceType::watch);
        EXPECT_EQ(pair.phone()->lastSentConfig()->config.reps, 3);

        liftASetOnTheWatch(3);
        pair.settle(5.0);
        EXPECT_TRUE(shows("Text \"Completed!\""));
        EXPECT_TRUE(shows("Text \"3/3\""));
        EXPECT_EQ(host, std::vector<std::string>{"completion completed"});
        screen.install(ui::View());
        model.reset();
        pair.watch()->resetToReady();
        pair.settle();
    }
}

// Back to AirPods after the watch: the workout runs on the earbuds as before.
TEST_F(WatchScreenTest, ChoosingTheAirPodsAgainRunsTheWorkoutOnTheEarbuds) {
    connectAirPods();
    show(makeConfig(DeviceType::airpods, 1, 2, 5, 3));
    tap("Watch");
    tap("Watch");
    pair.settle(2.0);
    EXPECT_EQ(std::count_if(logLines.begin(), logLines.end(),
                            [](const std::string& l) { return l.find("🔗 Connected all Watch event handlers") != std::string::npos; }),
              1);
    // A launch that fails after the user went back to AirPods raises no watch card.
    pair.link()->setReachable(false);
    tap("AirPods");
    model->selectWatchDevice();
    tap("AirPods");
    pair.settle(12.0);
    EXPECT_FALSE(model->hasWatchAppError().get());
    pair.link()->setReachable(true);
    ASSERT_EQ(model->engine()->session().config.deviceType, DeviceType::airpods);
    EXPECT_EQ(tap("Start Workout"), TapResult::tapped);
    env.advanceBy(3);
    ASSERT_EQ(state(), WorkoutState::active());
    rep(*model->engine());
    rep(*model->engine());
    env.runUntilIdle();
    EXPECT_TRUE(state().is<WorkoutState::Completed>());
    EXPECT_EQ(host, std::vector<std::string>{"completion completed"});
}

// With the app installed a failed launch says why, and offers to try again or to cancel; the
// installation text is only for a missing app.
TEST_F(WatchScreenTest, AFailedLaunchWithTheAppInstalledOffersARetryNotTheInstallation) {
    pair.link()->setReachable(false);
    show(makeConfig(DeviceType::watch, 2, 3, 5, 0));
    pair.settle(12.0);
    ASSERT_TRUE(model->hasWatchAppError().get());
    const std::string reason = WatchLaunchError{WatchLaunchError::Reason::watchNotReachable}.localizedDescription();
    EXPECT_TRUE(shows("Text \"Apple Watch Not Responding\""));
    EXPECT_TRUE(shows("\"" + reason + "\""));
    EXPECT_FALSE(shows("Install "));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"", "Try Again", "Cancel"}));  // the close button first

    pair.link()->setReachable(true);
    pair.settle(1.0);
    EXPECT_EQ(tap("Try Again"), TapResult::tapped);
    EXPECT_FALSE(shows("Apple Watch Not Responding"));
    pair.settle(12.0);
    EXPECT_FALSE(model->hasWatchAppError().get());
    EXPECT_TRUE(shows("Start workout on watch"));

    // A missing app still shows how to install it.
    WatchSession::defaultSession()->setWatchAppInstalled(false);
    model->selectWatchDevice();
    env.runUntilIdle();
    EXPECT_TRUE(shows("Text \"Apple Watch App Required\""));
    EXPECT_TRUE(shows("Install "));
    EXPECT_EQ(tap("Cancel"), TapResult::tapped);
    EXPECT_FALSE(model->hasWatchAppError().get());
}

// The watch runs a set whose start the phone never heard (its launch answer, start and lifting
// lost on the link): its next event brings the screen into that set.
TEST_F(WatchScreenTest, TheScreenFollowsAWatchWorkoutWhoseStartWasLost) {
    struct Case {
        const char* event;
        Json payload;
        const char* status;
        const char* reps;
    };
    const Case cases[] = {
        {"watchRepDetected", Json{{"count", 2}}, "Lifting", "2/3"},
        {"paused", Json{{"decidedAt", 0.0}}, "Paused", "0/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        pair.link()->setReachable(false);
        show(makeConfig(DeviceType::watch, 2, 3, 5, 0));
        pair.settle(12.0);
        ASSERT_TRUE(shows("Apple Watch Not Responding"));
        pair.link()->setReachable(true);
        pair.settle(1.0);
        Json payload = c.payload;
        if (payload.contains("decidedAt")) payload["decidedAt"] = Clock::now().timeIntervalSince1970();
        fromWatch(c.event, payload);
        EXPECT_TRUE(shows("Text \"" + std::string(c.status) + "\"")) << screen.dump();
        EXPECT_TRUE(shows("Text \"" + std::string(c.reps) + "\""));
        EXPECT_FALSE(shows("Apple Watch Not Responding"));
        EXPECT_FALSE(shows("Start workout on watch"));
        screen.install(ui::View());
        model.reset();
        pair.settle();
    }
}
