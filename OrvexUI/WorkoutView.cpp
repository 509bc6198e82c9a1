/*
 * Draws the workout screen and turns its taps into calls on the view model and its engine. Each
 * evaluation takes the view model, the headphone manager and the selected-device binding from the
 * view context, then builds a Screen that picks its content and controls from the session's state.
 * The selected device is kept apart from the device in the session's configuration, and
 * updateDeviceSelection reconciles them when the screen appears and when the in-ear state changes.
 * Error flags on the view model raise the device prompts, whose buttons clear them or retry.
 */
#include "OrvexUI/WorkoutView.hpp"

#include <string>
#include <utility>

#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "OrvexUI/RepBox.hpp"
#include "OrvexUI/SecondaryButtonStyle.hpp"
#include "OrvexUI/SetBox.hpp"
#include "OrvexUI/TimelineTimerBox.hpp"
#include "OrvexUI/WorkoutHeader.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace orvex {

using namespace ui;

namespace {

std::string deviceName(const std::optional<DeviceType>& device) {
    return device ? std::string(rawValue(*device)) : "nil";
}

// The caller passes its own name because `__func__` in here would name this helper.
void debugLine(const std::string& message, const char* function) {
    OrvexLogger::debug(message, __FILE__, function, __LINE__);
}

// One evaluation of the screen: what its members read, and the actions they hand out. Actions
// hold the view model weakly and read the state when they run, not when they were drawn.
struct Screen {
    // Empty in the copies that `act` stores; set again only while an action runs.
    std::shared_ptr<WorkoutViewModel> model;
    std::shared_ptr<HeadphoneMotionManager> headphones;
    Binding<std::optional<DeviceType>> selectedDevice;
    std::shared_ptr<ThemeManager> theme;
    std::function<void()> onDismissRequest;

    Color color(ThemeManager::ColorKey key) const { return Color(theme->color(key)); }
    Color primary() const { return color(&OrvexTheme::Colors::primary); }

    // Runs `body` on the model while it lives.
    std::function<void()> act(std::function<void(Screen&)> body) const {
        // The stored copy drops its strong pointer, or a kept button closure would keep the model
        // alive. On a tap the weak pointer is locked, the copy gets the model for the length of
        // `body`, and is then emptied again. If the model is gone, nothing runs. Members called
        // from `body` may therefore use `model` without a null check.
        std::weak_ptr<WorkoutViewModel> weak = model;
        Screen copy = *this;
        copy.model.reset();
        return [weak, copy, body]() mutable {
            auto live = weak.lock();
            if (!live) return;
            copy.model = live;
            body(copy);
            copy.model.reset();
        };
    }

    // More than a getter: it asks the checker for a check before reading the flag, and drawing the
    // header, testing Start and reconciling the selection all go through it.
    bool watchAvailable() const {
        model->watchAppChecker()->checkWatchAppAvailability();
        return model->watchAppChecker()->isWatchAppInstalled();
    }
    bool inEar() const { return headphones->isHeadphoneInEar.get(); }
    // Returns a copy, so a caller that needs several fields should take one copy and read them all
    // from it, as `header` and `statBoxes` do.
    WorkoutSession session() const { return model->session().get(); }

    // ---- buttons

    View prominent(View label, std::function<void()> action) const {
        return Button(label, std::move(action))
            .buttonStyle(BuiltInButtonStyle::borderedProminent)
            .controlSize(ControlSize::large)
            .tint(primary())
            .foregroundColor(color(&OrvexTheme::Colors::textOnPrimary));
    }
    View secondary(View label, std::function<void()> action) const {
        return Button(label, std::move(action))
            .buttonStyle(std::make_shared<SecondaryButtonStyle>(primary()))
            .controlSize(ControlSize::large);
    }
    // A stretched label fills the width offered, so buttons side by side in `row` share it; the
    // lone Finish button passes false and keeps its natural size.
    static View iconLabel(const std::string& symbol, const std::string& title, bool stretched = true) {
        View label = VStack(Alignment::center, 4,
                            {SystemImage(symbol).font(Font::system(18)), Text(title).font(Font::caption())});
        return stretched ? label.frame({.maxWidth = infinity}) : label;
    }
    static View row(std::vector<View> buttons) {
        return HStack(Alignment::center, 8, std::move(buttons)).frame({.maxWidth = infinity});
    }
    View watchHint(const std::string& text) const {
        return VStack(Alignment::center, 8,
                      {SystemImage("applewatch").font(Font::title2()).foregroundColor(primary()),
                       Text(text).font(Font::headline()).foregroundColor(color(&OrvexTheme::Colors::subtextOnBackground))})
            .frame({.maxWidth = infinity});
    }

    // ---- device selection

    void updateDeviceSelection() {
        // Watch, in-ear state, configuration and selection are read once up front, so the log line
        // and the branches below judge the same values.
        const bool watch = watchAvailable();
        const bool phones = inEar();
        const DeviceType configured = session().config.deviceType;
        const std::optional<DeviceType> selected = selectedDevice.get();
        const char* fn = "updateDeviceSelection()";
        debugLine("🔍 updateDeviceSelection called - config.deviceType: " + std::string(rawValue(configured)) +
                      ", selectedDevice: " + deviceName(selected) + ", watchAvailable: " + (watch ? "true" : "false") +
                      ", headphonesAvailable: " + (phones ? "true" : "false"),
                  fn);
        // An empty selection takes the configured device only if that device is available. With
        // Watch configured, the app missing and headphones in the ear, it stays empty: headphones
        // stand in only when the configuration names no device.
        if (!selected) {
            if (configured == DeviceType::watch && watch) {
                selectedDevice.set(DeviceType::watch);
                debugLine("⌚ Respecting configured Watch device - setting selectedDevice to .watch", fn);
            } else if (configured == DeviceType::airpods && phones) {
                selectedDevice.set(DeviceType::airpods);
                debugLine("🎧 Respecting configured AirPods device - setting selectedDevice to .airpods", fn);
            } else if (configured == DeviceType::none && phones) {
                selectedDevice.set(DeviceType::airpods);
                // The configuration names no device here, so the engine is told as well; the two
                // branches above follow the configuration and only set the binding.
                model->engine()->updateSelectedDevice(DeviceType::airpods);
                debugLine("🎧 Auto-selected headphones (fallback) - setting selectedDevice to .airpods", fn);
            }
            return;
        }
        // Order matters from here on. AirPods out of the ear keep their selection, so putting them
        // back needs no second tap. An available Watch then ends the chain with nothing changed,
        // which means the later branches deal only with a Watch that is unavailable.
        if (!phones && *selected == DeviceType::airpods) {
            debugLine("🎧 AirPods removed but keeping selection - Start button will be disabled", fn);
        } else if (watch) {
        } else if (*selected == DeviceType::watch && configured == DeviceType::watch) {
            // A Watch the configuration asked for stays selected, which also keeps
            // `isWatchHintShown` true in the ready states.
            debugLine("⌚ Keeping Watch selection despite unavailability (user configured)", fn);
        } else if (*selected == DeviceType::watch && configured == DeviceType::none) {
            selectedDevice.set(std::nullopt);
            debugLine("⌚ Deselected Watch (no longer available, config is .none)", fn);
        } else if (*selected == DeviceType::watch && configured == DeviceType::airpods && phones) {
            // The selection moves to headphones only when they are in the ear; with them out, the
            // next branch clears it instead. Binding and engine are both told of the switch.
            selectedDevice.set(DeviceType::airpods);
            model->engine()->updateSelectedDevice(DeviceType::airpods);
            debugLine("🎧 Switched to headphones (Watch unavailable)", fn);
        } else if (*selected == DeviceType::watch && configured == DeviceType::airpods) {
            selectedDevice.set(std::nullopt);
            debugLine("⌚ Deselected Watch (no longer available)", fn);
        }
    }

    void handleWatchTapped() {
        // The model goes first because its error flag decides the outcome: a raised flag leaves
        // the earlier selection in place, and `body` shows the prompt over the screen.
        model->selectWatchDevice();
        if (!model->hasWatchAppError().get()) selectedDevice.set(DeviceType::watch);
    }

    void handleAirPodsTapped() {
        model->selectAirPodsDevice();
        // As with the Watch, the flag is read after the model call, so a refused choice does not
        // replace a Watch selection.
        if (!model->hasAirPodsError().get()) {
            selectedDevice.set(DeviceType::airpods);
            debugLine("🎧 Headphones selected", "header");
        }
    }

    // All three must hold: Watch configured, Watch selected, and the session waiting for a workout
    // or a set to start. `controlButtons` then shows the hint in place of its start button, since
    // the start is made on the watch.
    bool isWatchHintShown() const {
        const WorkoutSession s = session();
        return s.config.deviceType == DeviceType::watch &&
               (s.state.is<WorkoutState::Ready>() || s.state.is<WorkoutState::ReadyToLift>()) &&
               selectedDevice.get() == DeviceType::watch;
    }

    bool canStartWithSelectedDevice() const {
        const auto selected = selectedDevice.get();
        // `none` has to be ruled out here, because the last line treats whatever is not the Watch
        // as headphones.
        if (!selected || *selected == DeviceType::none) return false;
        if (*selected == DeviceType::watch) return watchAvailable();
        return inEar();
    }

    bool isStartDisabled() const {
        if (!selectedDevice.get()) return true;
        // A configuration of `none` keeps Start disabled even when the binding holds an available
        // device.
        if (session().config.deviceType == DeviceType::none) return true;
        return !canStartWithSelectedDevice();
    }

    // ---- actions

    void exitRequest() { model->requestExit(); }

    void handlePrimaryAction() {
        // The state is that of the tap, not of the drawing: if Ready turned into Countdown in
        // between, the tap asks to exit instead of starting a second time. States with no branch,
        // such as Cancelled, ignore the tap.
        const WorkoutState state = session().state;
        auto& engine = *model->engine();
        if (state.is<WorkoutState::Countdown>() || state.is<WorkoutState::Resting>()) {
            exitRequest();
        } else if (state.is<WorkoutState::Ready>()) {
            engine.startWorkout();
        } else if (state.is<WorkoutState::Active>()) {
            engine.pauseWorkout();
        } else if (state.is<WorkoutState::Paused>()) {
            engine.resumeWorkout();
        } else if (state.is<WorkoutState::ReadyToLift>()) {
            engine.startNextSet();
        } else if (state.is<WorkoutState::Completed>()) {
            model->closeWorkout();
        }
    }

    void handleFinishTapped() { exitRequest(); }

    // ---- members

    View header() const {
        const WorkoutSession s = session();
        const bool phones = inEar();
        WorkoutHeader h;
        h.statusText = model->statusText();
        h.workoutType = s.config.workoutType;
        h.onWatchTap = act([](Screen& screen) { screen.handleWatchTapped(); });
        h.onAirPodsTap = act([](Screen& screen) { screen.handleAirPodsTapped(); });
        h.isWatchAvailable = watchAvailable();
        h.isWatchSelected = selectedDevice.get() == DeviceType::watch;
        h.isAirPodsAvailable = phones;
        // Being in the ear is part of the test here, unlike for the Watch: AirPods taken out lose
        // their fill while the binding still holds them, and regain it when they return.
        h.isAirPodsSelected = selectedDevice.get() == DeviceType::airpods && phones;
        return h;
    }

    View statBoxes(bool isResting) const {
        const WorkoutSession s = session();
        // During a rest the rep card shows the full target, whatever was counted. With 10 reps and
        // 3 sets configured and one finished set recorded, it reads 10/10 and the set card 1/3.
        return VStack(Alignment::center, 16,
                      {RepBox{isResting ? s.config.reps : s.currentSetRepsCompleted, s.config.reps, false},
                       SetBox{static_cast<int64_t>(s.completedReps.size()), s.config.sets, false},
                       TimelineTimerBox{model, isResting}});
    }

    // The permission card is laid over the boxes except while resting or completed; a cancelled
    // session draws nothing.
    View workoutContent() const {
        const WorkoutState state = session().state;
        if (state.is<WorkoutState::Cancelled>()) return View();
        if (state.is<WorkoutState::Resting>()) return statBoxes(true);
        if (state.is<WorkoutState::Completed>()) return statBoxes(false);
        return ZStack(Alignment::center,
                      {statBoxes(false), model->hasPermissionError().get() ? motionPermissionCard() : View()});
    }

    // Chooses one panel per state. `primaryAction` resolves its meaning again at the tap through
    // `handlePrimaryAction`, while the buttons made with `engineCall` are tied to a single engine
    // call fixed at drawing.
    View controlButtons() const {
        const WorkoutState state = session().state;
        auto primaryAction = act([](Screen& screen) { screen.handlePrimaryAction(); });
        auto finish = [&] {
            return secondary(iconLabel("stop.fill", "Finish"), act([](Screen& screen) { screen.handleFinishTapped(); }));
        };
        // A plain function pointer is enough since the lambdas passed in capture nothing; the
        // engine is looked up through the model at the tap.
        auto engineCall = [&](void (*call)(WorkoutEngine&)) {
            return act([call](Screen& screen) { call(*screen.model->engine()); });
        };
        if (state.is<WorkoutState::Countdown>()) {
            return prominent(TextVerbatim(model->primaryButtonTitle()), primaryAction).frame({.maxWidth = infinity});
        }
        if (state.is<WorkoutState::Resting>()) {
            const auto timer = model->engine()->restTimerState();
            // Without a rest timer this is false, so the row shows Pause.
            const bool paused = timer && timer->isPaused;
            View skip = secondary(iconLabel("forward.fill", "Skip"),
                                  engineCall([](WorkoutEngine& e) { e.skipRest(false); }));
            // The clock is read inside the lambda, so the engine gets the moment of the tap and
            // not that of the drawing.
            View toggle = paused ? prominent(iconLabel("play.fill", "Resume"),
                                             engineCall([](WorkoutEngine& e) { e.resumeRestTimer(Clock::now()); }))
                                 : prominent(iconLabel("pause.fill", "Pause"),
                                             engineCall([](WorkoutEngine& e) { e.pauseRestTimer(Clock::now()); }));
            return row({skip, toggle, finish()});
        }
        if (state.is<WorkoutState::Ready>()) {
            if (isWatchHintShown()) return watchHint("Start workout on watch").frame({.height = 60, .maxWidth = infinity});
            return prominent(Text("Start Workout"), primaryAction)
                .disabled(isStartDisabled())
                .frame({.height = 60, .maxWidth = infinity});
        }
        if (state.is<WorkoutState::Active>()) {
            return row({secondary(iconLabel("pause.fill", "Pause"), engineCall([](WorkoutEngine& e) { e.pauseWorkout(); })),
                        finish()});
        }
        if (state.is<WorkoutState::Paused>()) {
            View resume =
                prominent(iconLabel("play.fill", "Resume"), engineCall([](WorkoutEngine& e) { e.resumeWorkout(); }));
            // The refused device may be back: the flag clears then, and Resume returns.
            if (model->hasPermissionError().get()) {
                return secondary(iconLabel("stop.fill", "Finish", false),
                                 act([](Screen& screen) { screen.handleFinishTapped(); }))
                    .frame({.maxWidth = infinity});
            }
            return row({resume, finish()});
        }
        if (state.is<WorkoutState::ReadyToLift>()) {
            if (isWatchHintShown()) return watchHint("Start next set on watch").padding(Edges::vertical, 16);
            return row({prominent(iconLabel("play.fill", "Start Set"), primaryAction), finish()});
        }
        if (state.is<WorkoutState::Completed>()) {
            return prominent(Text("Close"), primaryAction).frame({.maxWidth = infinity});
        }
        return View();  // communicating, cancelled
    }

    View closeButton() const {
        // Calls the host's handler directly, not through `act`, so it needs no live model; the
        // spacers push the mark to the top trailing corner.
        auto dismiss = onDismissRequest;
        return VStack(Alignment::center, std::nullopt,
                      {HStack(Alignment::center, std::nullopt,
                              {Spacer(), Button(SystemImage("xmark").font(Font::title2()).foregroundColor(primary()),
                                                [dismiss] {
                                                    if (dismiss) dismiss();
                                                })}),
                       Spacer()})
            .padding();
    }

    View countdownOverlay(int64_t seconds) const {
        View digits = Text("%lld", {seconds})
                          .font(Font::system(180, FontWeight::bold, FontDesign::rounded))
                          .foregroundColor(Color::white())
                          .shadow(Color::black(), 4, 2, 2)
                          .contentTransition(ContentTransition::numericText(false));
        // The dim passes touches through, so the countdown's "End Workout" under it still works.
        return ZStack(Alignment::center, {View(Color::black().opacity(0.4)).ignoresSafeArea(), digits})
            .animation(Animation::easeInOut(0.3), static_cast<double>(seconds))
            .allowsHitTesting(false);
    }

    // Padding order matters: the first two sit inside the panel, around the content, and the last,
    // added after the background, keeps the panel 32 points from the sides.
    View cardFrame(View content, bool outlined) const {
        auto shape = Shape::roundedRectangle(16, CornerStyle::continuous);
        View panel = View(shape.fill(color(&OrvexTheme::Colors::background)));
        if (outlined) panel = panel.overlay(shape.stroke(primary(), {.lineWidth = 2, .miterLimit = 10}));
        return content.padding(Edges::horizontal, 20)
            .padding(Edges::vertical, 16)
            .background(panel.shadow(Color::black().opacity(0.1), 8, 0, 4))
            .padding(Edges::horizontal, 32);
    }

    static View message(View text) {
        return text.font(Font::subheadline()).padding(Edges::horizontal, 8);
    }

    View motionPermissionCard() const {
        return cardFrame(VStack(Alignment::center, 12,
                                {SystemImage("exclamationmark.triangle.fill").font(Font::title()).foregroundColor(Color::orange()),
                                 Text("Motion Permission Required").font(Font::headline()).foregroundColor(Color::primary()),
                                 message(TextVerbatim(model->deviceStatus().get()).foregroundColor(Color::secondary()))}),
                         false);
    }

    // Unlike `countdownOverlay`, this leaves hit testing on, because the card's buttons must take
    // taps.
    View dimmed(View card) const {
        return ZStack(Alignment::center, {View(Color::black().opacity(0.5)).ignoresSafeArea(), std::move(card)});
    }

    // A device prompt: its title, why, and what the user can do about it.
    View promptCard(const std::string& title, const std::string& text, View actions) const {
        View heading = Text(title).font(Font::headline()).foregroundColor(color(&OrvexTheme::Colors::textOnBackground));
        View reason = message(TextVerbatim(text).foregroundColor(color(&OrvexTheme::Colors::subtextOnBackground)));
        return cardFrame(VStack(Alignment::center, 16, {std::move(heading), std::move(reason), std::move(actions)}), true);
    }

    // The installation text only when the app is missing; a launch that failed with the app
    // installed shows why, with a way to try again.
    View watchAppRequiredCard() const {
        // One error flag raises the prompt for both cases, so availability is checked at each
        // drawing to pick the card.
        if (watchAvailable()) return watchLaunchFailedCard();
        const std::string text =
            "Install " + model->watchAppChecker()->clientAppName() + " on your Apple Watch using the Watch app on your iPhone.";
        View buttons = HStack(Alignment::center, 8,
                              {prominent(Text("Open Watch App"), act([](Screen& screen) {
                                             AppServices::shared()->open("itms-watchs://");
                                             // Clearing the error takes the prompt down, so the
                                             // user does not come back to it.
                                             screen.model->clearWatchAppError();
                                         })),
                               secondary(Text("Cancel"), act([](Screen& screen) { screen.model->clearWatchAppError(); }))});
        return promptCard("Apple Watch App Required", text, std::move(buttons));
    }

    // Reached only from `watchAppRequiredCard`. Try Again leaves the error flag to the model's
    // retry, while Cancel clears it without another launch.
    View watchLaunchFailedCard() const {
        View buttons = HStack(Alignment::center, 8,
                              {prominent(Text("Try Again"), act([](Screen& screen) { screen.model->retryWatchLaunch(); })),
                               secondary(Text("Cancel"), act([](Screen& screen) { screen.model->clearWatchAppError(); }))});
        return promptCard("Apple Watch Not Responding", model->watchAppErrorMessage().get(), std::move(buttons));
    }

    View airPodsRequiredCard() const {
        return promptCard("AirPods Required", model->airPodsErrorMessage().get(),
                          prominent(Text("OK"), act([](Screen& screen) { screen.model->clearAirPodsError(); })));
    }

    View exitDialog(View content) const {
        // The dialog's closures hold the model weakly, like those from `act`; once it is gone the
        // binding reads false and the answers do nothing.
        std::weak_ptr<WorkoutViewModel> weak = model;
        Binding<bool> presented(
            [weak] {
                auto m = weak.lock();
                return m && m->showExitConfirmation().get();
            },
            [weak](bool shown) {
                if (auto m = weak.lock()) m->setShowExitConfirmation(shown);
            });
        // Each answer lowers the flag first; Cancel resumes only what opening the dialog paused.
        auto answer = [weak](void (*call)(WorkoutViewModel&)) {
            return [weak, call] {
                if (auto m = weak.lock()) call(*m);
            };
        };
        return content.confirmationDialog(
            "End Your Workout?", Visibility::visible, presented,
            {DialogButton{"Save & Exit", std::nullopt, answer([](WorkoutViewModel& m) { m.confirmExit(true); })},
             DialogButton{"Exit Without Saving", ButtonRole::destructive,
                          answer([](WorkoutViewModel& m) { m.confirmExit(false); })},
             DialogButton{"Cancel", ButtonRole::cancel, answer([](WorkoutViewModel& m) { m.cancelExit(); })}});
    }

    View body() const {
        const WorkoutState state = session().state;
        // Later layers are drawn on top: the countdown covers the column, the prompts cover both,
        // and with both errors raised the AirPods prompt lies over the Watch one.
        std::vector<View> layers{
            View(color(&OrvexTheme::Colors::background)).ignoresSafeArea(),
            // On a short phone the cards give way and scroll, the active rest card in view; the
            // header and the panel stay.
            VStack(Alignment::center, 32,
                   {header(), ScrollView(workoutContent(), state.is<WorkoutState::Resting>() ? Alignment::bottom : Alignment::top),
                    controlButtons()})
                .padding(),
        };
        // Leaving without the exit dialog is offered only before the workout starts.
        if (state.is<WorkoutState::Ready>()) layers.push_back(closeButton());
        if (const auto* countdown = std::get_if<WorkoutState::Countdown>(&state.value)) {
            layers.push_back(countdownOverlay(countdown->seconds));
        }
        if (model->hasWatchAppError().get()) layers.push_back(dimmed(watchAppRequiredCard()));
        if (model->hasAirPodsError().get()) layers.push_back(dimmed(airPodsRequiredCard()));
        // Appearing settles the first selection; putting headphones in or taking them out runs the
        // reconciliation again.
        return exitDialog(ZStack(Alignment::center, std::move(layers)))
            .onAppear(act([](Screen& screen) { screen.updateDeviceSelection(); }))
            .onChange(inEar(), act([](Screen& screen) { screen.updateDeviceSelection(); }));
    }
};

}  // namespace

// Stores what the view model will need; the model itself is not made until `body` asks for it. The
// theme manager is taken from the SDK here.
WorkoutView::WorkoutView(WorkoutConfig config, WorkoutViewModel::CompletionHandler onCompletion,
                         WorkoutViewModel::PermissionErrorHandler onPermissionError,
                         WorkoutViewModel::DismissHandler onDismissRequest, WorkoutEngine::Collaborators engineCollaborators)
    : config(std::move(config)),
      onCompletion(std::move(onCompletion)),
      onPermissionError(std::move(onPermissionError)),
      onDismissRequest(std::move(onDismissRequest)),
      engineCollaborators(std::move(engineCollaborators)),
      themeManager(OrvexSDK::themeManager()) {}

View WorkoutView::body(ViewContext& context) const {
    auto model = context.stateObject<WorkoutViewModel>("viewModel", [this] {
        auto made = WorkoutViewModel::create(config, onCompletion, onPermissionError, onDismissRequest,
                                             engineCollaborators);
        if (onViewModelCreated) onViewModelCreated(made);
        return made;
    });
    auto headphones = context.stateObject<HeadphoneMotionManager>("headphoneManager",
                                                                   [] { return HeadphoneMotionManager::shared(); });
    auto selected = context.state<std::optional<DeviceType>>("selectedDevice", std::nullopt);
    context.observe(*model);
    // Observing the in-ear value gets the screen evaluated again when it changes, which is how
    // `onChange` in `Screen::body` comes to see the new value.
    context.observe(headphones->isHeadphoneInEar);
    context.observe(headphones->isHeadphoneConnected);
    // A null theme manager falls back to the one the SDK holds at this evaluation.
    Screen screen{model, headphones, selected, themeManager ? themeManager : OrvexSDK::themeManager(), onDismissRequest};
    return screen.body();
}

}  // namespace orvex
