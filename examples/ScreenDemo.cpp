/*
 * Plays the user of one workout on virtual time, reading the presented screen's text and tapping
 * its titles. run() checks the pages folder, presents the screen and hands over to airPodsScript()
 * or watchScript(); finish() then prints the result. Both scripts let time pass through step(),
 * which advances the scheduler, drains it and calls screenChanged(). That call logs changes and
 * refreshes followed_, the session the head motion reads. picture() exports the view tree and may
 * spawn a browser for a PNG, and its counters feed the exit status through reportScreens(). The
 * functions after the class find that browser and build its page options and arguments.
 */
#include "ScreenDemo.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <regex>

#include "DemoReporting.hpp"
#include "GeneratedHeadMotion.hpp"
#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexKit/Orvex.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/UI/HtmlExport.hpp"
#include "Platform/UI/UIHostingController.hpp"
#include "Platform/UI/ViewController.hpp"
#include "Platform/UI/ViewHost.hpp"
#include "SimulatedWatchApp.hpp"

// POSIX leaves this declaration to the program. runQuietly() passes it on so that the browser
// inherits this process's environment.
extern char** environ;

namespace demo {

using namespace orvex;
namespace fs = std::filesystem;

namespace {

// access() alone would also accept a directory that may be searched, so the file type is checked
// too. A symbolic link counts by its target.
bool executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path); }

// Returns the first match in PATH order, or an empty string when PATH is unset or no entry holds
// the program.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "";
    size_t start = 0;
    // For "/usr/bin:/bin" (13 characters) the first entry ends at 8, the second runs from 9 to 13,
    // and start becomes 14, which ends the loop.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string dir = all.substr(start, end - start);
        // An empty entry is skipped, so the current directory is not searched through one.
        if (!dir.empty() && executable(fs::path(dir) / name)) return (fs::path(dir) / name).string();
        start = end + 1;
    }
    return {};
}

// Runs `program` with `arguments` (no shell), its output dropped; true when it exits 0.
bool runQuietly(const std::string& program, const std::vector<std::string>& arguments) {
    // posix_spawn wants mutable char pointers ended by a null. They point into `program` and
    // `arguments`, which outlive the call, and the first is the program's own path by convention.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so `program` has to be a path, as findBrowser() returns
    // it. It reports failure through its return value, with no child left to wait for.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // Blocks in real time until the child exits; the scheduler is not advanced meanwhile, so a
    // picture costs the workout no virtual time.
    if (::waitpid(pid, &status, 0) < 0) return false;
    // A child ended by a signal has no exit status and counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The screen's status line, as the screen words it; empty when none shows.
std::string statusShown(const std::string& text) {
    // The lookahead for a blank or the end replaces a closing \b, which would not match after
    // "..." or "!". From "Starting in 3... 0/10 Reps" the result is "Starting in 3...".
    static const std::regex status(R"(\b(Ready to Start|Starting in \d+\.\.\.|Connecting\.\.\.|Lifting|Paused|Ready for Next Set|Rest Time|Completed!|Cancelled)(?= |$))");
    std::smatch found;
    return std::regex_search(text, found, status) ? found[1].str() : std::string();
}

// A status without its countdown: "Starting in 3..." is "Starting".
std::string stateOf(const std::string& status) { return status.substr(0, status.find(" in ")); }

// The picture's name for a state of a watch workout's screen.
std::string watchStateName(const std::string& status) {
    // Keys are statuses as stateOf() leaves them, hence "Starting" without its seconds. "Ready to
    // Start" and "Completed!" are absent because watchScript() pictures these under names of its
    // own.
    static const std::map<std::string, std::string> names{
        {"Starting", "watch-countdown"},   {"Connecting...", "watch-connecting"}, {"Lifting", "watch-lifting"},
        {"Paused", "watch-paused"},        {"Rest Time", "watch-resting"},       {"Ready for Next Set", "watch-ready-to-lift"},
        {"Cancelled", "watch-cancelled"},
    };
    auto it = names.find(status);
    // A status without an entry still gets a picture, under a general name.
    return it != names.end() ? it->second : "watch-state";
}

// "N/M <label>" on one of the screen's cards.
int64_t cardCount(const std::string& text, const char* label) {
    // From "1/3 Sets 4/10 Reps" the label "Reps" gives 4, the number before the slash. A card that
    // is not on the screen reads as 0. The label goes into the pattern unescaped, so it must be a
    // plain word.
    const std::regex card(std::string(R"((\d+)/\d+ )") + label + "\\b");
    std::smatch found;
    return std::regex_search(text, found, card) ? std::stoll(found[1].str()) : 0;
}

// One run of the demo. The flags and counters are not reset, so an object serves for a single
// run(), and the callbacks it hands out capture `this`.
class Demo {
public:
    // The start time is the zero of the seconds that screenChanged() prints, and the simulated
    // watch app is given the same one.
    Demo(const ScreenDemoSetup& setup, VirtualScheduler& time, std::FILE* out, ScreenSize size)
        : setup_(setup), time_(time), out_(out), size_(size), startedAt_(Clock::now()) {}

    // Returns 2 when the pages folder is refused before the workout, 1 when the workout or its
    // pages fail, and 0 otherwise.
    int run() {
        const WorkoutConfig& config = setup_.config;
        SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
        bringUpWatchLink(setup_.linkFaults);
        // Called for its effect, the result being dropped: the shared manager is asked for before
        // the earbuds connect.
        HeadphoneMotionManager::shared();
        SimulatedHeadphones::shared()->connect("AirPods Pro");
        if (!prepareScreens()) return 2;
        time_.advanceBy(0.1);

        // The host app's way: a root controller presents the kit's screen through the facade and
        // dismisses it when the screen asks. The host sees only the screen, so it reads the screen.
        root_ = std::make_shared<ui::UIViewController>();
        Orvex::startWorkout(
            config, root_,
            [this](const std::optional<WorkoutResult>& result) {
                // The result may be empty. ended_ is set either way, which lets finish() tell a
                // workout that ended without a result.
                result_ = result;
                ended_ = true;
            },
            [this](const OrvexError& error) { std::fprintf(out_, "  screen: %s\n", error.localizedDescription.c_str()); },
            [this] {
                std::fprintf(out_, "  host: the screen asks to be dismissed\n");
                root_->dismiss(true, [this] { std::fprintf(out_, "  host: the screen is dismissed\n"); });
            });
        // Null both when nothing was presented and when the presented controller is of another
        // type; either one stops the run.
        auto presented = std::dynamic_pointer_cast<ui::UIHostingController>(root_->presentedViewController());
        if (!presented) {
            std::fprintf(out_, "orvex-demo: the workout screen was not presented\n");
            return 1;
        }
        std::fprintf(out_, "  host: presents the workout screen (%s)\n",
                     presented->modalPresentationStyle == ui::UIModalPresentationStyle::fullScreen ? "full screen" : "sheet");
        // The shared pointer keeps the controller while screen_ points at its host. The scripts
        // still read the screen after the root has dismissed it, when they check for "Completed!"
        // a last time.
        controller_ = presented;
        screen_ = &presented->host();
        settle();

        const int status = config.deviceType == DeviceType::watch ? watchScript() : airPodsScript();
        // Stops the head motion before the status is looked at, so a script that gave up stops it
        // as well. With the watch there is no head_.
        if (head_) head_->stop();
        if (status != 0) return status;
        settle();
        // Tapping "Close" should have led to the dismissal callback above; a controller that is
        // still presented means the host was not asked or the dismissal did not finish.
        if (root_->presentedViewController()) {
            std::fprintf(out_, "orvex-demo: the screen is still presented\n");
            return 1;
        }
        return finish();
    }

private:
    int finish() {
        if (!result_) {
            std::fprintf(out_, "orvex-demo: the workout ended without a result\n");
            return 1;
        }
        time_.advanceBy(15.0);  // the last set's rest window and the link's last deliveries
        for (const auto& set : result_->sets) {
            std::fprintf(out_, "set %lld: counted %lld of %lld\n", static_cast<long long>(set.setNumber),
                         static_cast<long long>(set.repsCompleted), static_cast<long long>(result_->targetRepsPerSet));
        }
        if (setup_.linkFaults) printLinkFaults(out_);
        // Without a folder reportScreens() is not called, since it dereferences screensDir. A
        // failed page changes only the exit status: the result is printed all the same.
        const bool screensWritten = !setup_.screensDir || reportScreens();
        std::fprintf(out_, "%s\n", Json(*result_).dump(2).c_str());
        return screensWritten ? 0 : 1;
    }

    // ---- the user

    int airPodsScript() {
        const WorkoutConfig& config = setup_.config;
        // The wearer's head moves through each set the screen shows lifting; the kit counts.
        GeneratedHeadMotion::Workout followed{[this]() -> std::optional<WorkoutSession> { return followed_; },
                                              [this] { ranOut_ = true; }};
        // The generator asks for the session through the first callback, which returns what
        // screenChanged() last read off the screen, and says through the second that its
        // repetitions are used up.
        head_ = GeneratedHeadMotion::create(std::move(followed), config.workoutType, 1, out_);
        head_->start();
        picture("ready-airpods");
        // The cards are visited before the start: "AirPods" is tapped with the earbuds out,
        // "Watch" with the watch app missing. Both conditions are undone afterwards, and the last
        // tap selects AirPods again for the workout.
        SimulatedHeadphones::shared()->takeOutOfEars();
        settle();
        picture("ready-airpods-out");
        tap("AirPods");
        picture("airpods-card");
        tap("OK");
        WatchSession::defaultSession()->setWatchAppInstalled(false);
        tap("Watch");
        picture("watch-app-card");
        tap("Cancel");
        WatchSession::defaultSession()->setWatchAppInstalled(true);
        SimulatedHeadphones::shared()->putInEars();
        settle();
        tap("Watch");
        picture("ready-watch");
        tap("AirPods");

        tap("Start Workout");
        picture("countdown");
        if (!waitFor([&] { return showing("Lifting"); })) return stuck();
        picture("active");
        // Waits for two counted repetitions, so that the pause interrupts a set whose counting is
        // under way.
        if (!waitFor([&] { return cardCount(text(), "Reps") >= 2; })) return stuck();
        tap("Pause");
        picture("paused");
        // The first "Resume" is tapped with the earbuds out to picture what the screen then shows.
        // Only after they are back in does the script tap again and require "Lifting".
        SimulatedHeadphones::shared()->takeOutOfEars();
        settle();
        tap("Resume");
        picture("paused-permission");
        SimulatedHeadphones::shared()->putInEars();
        settle();
        tap("Resume");
        if (!waitFor([&] { return showing("Lifting"); })) return stuck();
        // Opens the exit dialog only for its picture; "Cancel" leaves the workout running.
        tap("Finish");
        picture("exit-dialog");
        tap("Cancel");

        // These two flags limit the paused rest and the "ready-to-lift" picture to their first
        // occasion, while "Start Set" is tapped before every further set.
        bool pausedRest = false;
        bool pictured = false;
        const double limit = deadline();
        while (Clock::now().timeIntervalSince1970() < limit) {
            // An end without the completed screen leaves the loop, and the check after it reports
            // the text the screen stopped at.
            if (ended_ && !showing("Completed!")) break;
            // ranOut_ may be raised while another status shows; it stays set until the screen
            // reads "Lifting". Clearing it keeps the two taps from repeating on the next pass.
            if (ranOut_ && showing("Lifting")) {
                // The head has no repetitions left: the user ends the workout, keeping it.
                ranOut_ = false;
                tap("Finish");
                tap("Save & Exit");
            } else if (showing("Rest Time") && !pausedRest) {
                pausedRest = true;
                picture("resting");
                tap("Pause");
                picture("resting-paused");
                tap("Resume");
            } else if (showing("Ready for Next Set")) {
                if (!pictured) picture("ready-to-lift");
                pictured = true;
                tap("Start Set");
            } else if (showing("Completed!")) {
                close();
                break;
            }
            step(0.5);
        }
        // Reached after the deadline as well as after a break, so a workout that never completes
        // fails here too.
        if (!showing("Completed!")) return stuck();
        return 0;
    }

    // Follows the watch instead of leading it: the phone's screen is pictured as it changes, and
    // the taps are limited to closing the watch card and the final "Close".
    int watchScript() {
        const WorkoutConfig& config = setup_.config;
        picture("ready-watch");
        // The watch's user starts each set on the watch, as the hint says; the watch counts.
        watch_ = SimulatedWatchApp::create(config, out_, setup_.script, startedAt_);
        watch_->start();
        const double limit = deadline();
        // Moves forward at each look that finds the screen not waiting, so it marks the start of
        // the present wait.
        double waitingSince = Clock::now().timeIntervalSince1970();
        // Holds what has been pictured. "Ready to Start" is in from the outset because
        // "ready-watch" already shows it.
        std::set<std::string> pictured{"Ready to Start"};
        while (Clock::now().timeIntervalSince1970() < limit) {
            if (ended_ && !showing("Completed!")) break;
            // Tested before the states are pictured, because close() takes the "completed" picture
            // itself.
            if (showing("Completed!")) {
                close();
                break;
            }
            // Each state the watch workout takes the screen through, once.
            const std::string state = stateOf(statusShown(text()));
            // insert() reports true only for a new entry, so a state that returns in a later set
            // gives no second picture.
            if (!state.empty() && pictured.insert(state).second) picture(watchStateName(state));
            // A launch whose answer the link lost brings up the watch card while the watch runs
            // the workout all the same: the user closes it (the screen follows the watch).
            if (text().find("Apple Watch Not Responding") != std::string::npos ||
                text().find("Apple Watch App Required") != std::string::npos) {
                // The card may come up more than once; it is closed each time but pictured once.
                // Its key shares the set with the statuses and equals none of them.
                if (pictured.insert("watch card").second) picture("watch-card");
                tap("Cancel");
            }
            const bool waiting = showing("Ready to Start") || showing("Ready for Next Set") || showing("Connecting...");
            if (!waiting) waitingSince = Clock::now().timeIntervalSince1970();
            // Only an unbroken wait counts. If the screen last did something else at second 100,
            // the run fails at the first look after second 130; a countdown or a lifted set in
            // between starts the 30 s anew.
            if (waiting && Clock::now().timeIntervalSince1970() - waitingSince > 30) {
                std::fprintf(out_, "orvex-demo: the watch did not start the set within 30 s\n");
                return 1;
            }
            step(0.5);
        }
        if (!showing("Completed!")) return stuck();
        return 0;
    }

    // The last set's review may still be open (the feedback sheet): the user answers it (on the
    // watch) or lets it time out before closing, so the upload keeps the answer.
    void close() {
        picture("completed");
        // The outcome is not used: after 40 s without an end the user taps "Close" anyway, and the
        // checks in run() and finish() judge what came of it.
        waitFor([this] { return ended_; }, 40);
        tap("Close");
    }

    // When a script gives up on a workout that never ends.
    double deadline() const {
        // An absolute time, to be taken once before a loop. Three sets allow 60 * 3 + 600 = 780 s
        // from now; a configuration with no sets is treated as one and gets 660 s.
        return Clock::now().timeIntervalSince1970() + 60.0 * static_cast<double>(std::max<int64_t>(setup_.config.sets, 1)) + 600;
    }

    std::string text() { return screen_->tree().text(); }

    // Whether the screen's status line reads `status`.
    bool showing(const std::string& status) { return statusShown(text()).rfind(status, 0) == 0; }

    // Returns the failing status so that a script can end with `return stuck()`.
    int stuck() {
        std::fprintf(out_, "orvex-demo: the workout stopped at \"%s\"\n", text().c_str());
        return 1;
    }

    // Time passes in tenths; the host looks at the screen after each.
    void step(double seconds) {
        // Ten additions of 0.1 give slightly less than 1.0 in floating point. Without the 1e-9
        // margin step(1.0) would take an eleventh, almost empty step.
        for (double t = 0; t < seconds - 1e-9; t += 0.1) {
            // The last step is cut to what remains: step(0.25) advances by 0.1, 0.1 and 0.05.
            time_.advanceBy(std::min(0.1, seconds - t));
            // Drains the work that has become due before the screen is read, so the log shows its
            // effects in the same tenth.
            time_.runUntilIdle();
            screenChanged();
        }
    }
    void settle() { step(0.1); }

    // Tests before time passes, so a condition that already holds costs nothing, and once more
    // after the last step. The limit is in virtual seconds.
    bool waitFor(const std::function<bool()>& done, double limit = 120) {
        for (double t = 0; t < limit; t += 0.1) {
            if (done()) return true;
            step(0.1);
        }
        return done();
    }

    void tap(const std::string& title) {
        // A tap that does not land is logged with its reason and does not stop the script; the
        // next wait or check notices that the screen did not move on.
        const ui::TapResult result = screen_->tap(title);
        std::fprintf(out_, "  host: taps \"%s\"%s\n", title.c_str(),
                     result == ui::TapResult::tapped ? "" : (std::string(" (") + ui::name(result) + ")").c_str());
        // Gives the screen a tenth of a second to react, so that callers can read it or take its
        // picture right after the tap.
        settle();
    }

    // What the screen shows, as its user reads it: one line per change, and with the dump the
    // whole screen at each change of its status.
    void screenChanged() {
        // Once dismissed, the screen has no user to read it: nothing more is logged and followed_
        // keeps its last value.
        if (!root_->presentedViewController()) return;
        const std::string line = text();
        const std::string status = statusShown(line);
        // Rebuilt at each look, ahead of the early return below, so the head motion gets a current
        // session even when no line is printed.
        followed_ = WorkoutSession(setup_.config);
        // The screen tells how many sets are done but not their counts, so "2/3 Sets" becomes two
        // entries of zero.
        followed_.completedReps.assign(static_cast<size_t>(std::max<int64_t>(cardCount(line, "Sets"), 0)), 0);
        // Countdown, pause and rest all become "ready", so the session is active only while the
        // screen reads "Lifting".
        followed_.state = status == "Lifting" ? WorkoutState::active() : WorkoutState::ready();
        // A running rest clock alone is no change worth a line.
        static const std::regex clock(R"(\b\d+:\d\d\b)");
        // "Rest Time 1:05" and "Rest Time 1:04" give the same key, so the second is not printed.
        // The printed line keeps its clock.
        const std::string key = std::regex_replace(line, clock, "");
        if (key == lastLine_) return;
        lastLine_ = key;
        std::fprintf(out_, "[%7.1fs] screen: %s\n", Clock::now() - startedAt_, line.c_str());
        // Without the countdown the state stays "Starting" from 3 to 1: each second prints a line,
        // but the dump comes once.
        const std::string state = stateOf(status);
        if (setup_.dump && state != lastStatus_) std::fputs(screen_->dump().c_str(), out_);
        lastStatus_ = state;
    }
    // ---- pages and pictures

    // The folder is made and proved writable before the workout: a run that cannot keep its
    // pages is refused at once.
    bool prepareScreens() {
        if (!setup_.screensDir) return true;
        if (auto failure = Files::createDirectories(*setup_.screensDir)) {
            std::fprintf(stderr, "orvex-demo: cannot create %s\n", failure->description().c_str());
            return false;
        }
        if (auto why = cannotWriteInto(*setup_.screensDir)) {
            std::fprintf(stderr, "orvex-demo: --screens: cannot write in %s: %s\n", setup_.screensDir->c_str(),
                         why->c_str());
            return false;
        }
        // Looked up only when pages are wanted. An empty path means pages without pictures, which
        // is no failure.
        browser_ = findBrowser();
        return true;
    }

    void picture(const std::string& state) {
        if (!setup_.screensDir) return;
        char prefix[16];
        // Counted before the attempt, so a page that fails still uses up its number and
        // reportScreens() sees the difference to pagesWritten_. The first page gets "01-".
        std::snprintf(prefix, sizeof prefix, "%02d-", ++pages_);
        // fileUrl() needs an absolute path, while the folder may be given relative to the working
        // directory.
        const fs::path dir = fs::absolute(*setup_.screensDir);
        const fs::path page = dir / (prefix + state + ".html");
        const ui::HtmlExportOptions options = pageOptions(size_, state);
        // A value returned here is a failure. The page is then skipped along with its picture, and
        // the workout goes on.
        if (auto failure = Files::writeAtomically(page, std::string_view(ui::exportHtml(screen_->tree(), options)))) {
            std::fprintf(out_, "  screens: cannot write %s\n", failure->description().c_str());
            return;
        }
        ++pagesWritten_;
        std::string shown = page.filename().string();
        if (!browser_.empty()) {
            const fs::path picture = dir / (prefix + state + ".png");
            // Process id and page number give each picture a profile folder of its own, apart from
            // those of other runs at the same time.
            const fs::path profile = fs::temp_directory_path() / ("orvex-browser-" + std::to_string(::getpid()) + "-" +
                                                                  std::to_string(pages_));
            std::error_code ignored;
            // A picture left by an earlier run must go first, or the file check below would take
            // it for the new one.
            fs::remove(picture, ignored);
            const bool taken = runQuietly(browser_, screenshotArguments(page.string(), picture.string(), profile.string(),
                                                                        ::geteuid() == 0, size_)) &&
                               fs::is_regular_file(picture, ignored);
            // The profile is removed whether or not the picture was taken; an error in doing so is
            // ignored.
            fs::remove_all(profile, ignored);
            if (taken) ++picturesTaken_;
            shown += taken ? ", " + picture.filename().string() : " (the picture failed)";
        }
        std::fprintf(out_, "  screens: %s\n", shown.c_str());
    }

    // Says what was written; false when a page or a picture could not be made.
    bool reportScreens() const {
        // Needs screensDir to be set, which finish() checks before the call.
        std::fprintf(out_, "screens: %d", pagesWritten_);
        if (pagesWritten_ < pages_) std::fprintf(out_, " of %d", pages_);
        std::fprintf(out_, " pages written in %s", setup_.screensDir->c_str());
        if (browser_.empty()) {
            std::fprintf(out_, "; no headless browser found for the pictures: install Debian's "
                               "chromium-headless-shell (apt-get install chromium-headless-shell) or set ORVEX_BROWSER\n");
            // Without a browser only the pages count. With one, every page must also have its
            // picture for the run to succeed.
            return pagesWritten_ == pages_;
        }
        if (picturesTaken_ == pagesWritten_) {
            std::fprintf(out_, ", %d pictured with %s\n", picturesTaken_, browser_.c_str());
        } else {
            std::fprintf(out_, "; %d of %d pictured (%s failed on %d)\n", picturesTaken_, pagesWritten_,
                         browser_.c_str(), pagesWritten_ - picturesTaken_);
        }
        return pagesWritten_ == pages_ && picturesTaken_ == pagesWritten_;
    }

    // Kept by reference, so the caller's setup must outlive this object. It is declared before
    // followed_, whose initializer reads it.
    const ScreenDemoSetup& setup_;
    VirtualScheduler& time_;
    std::FILE* out_;
    ScreenSize size_;
    Date startedAt_;
    ui::ViewHost* screen_ = nullptr;
    std::shared_ptr<ui::UIViewController> root_;
    std::shared_ptr<ui::UIViewController> controller_;
    std::shared_ptr<SimulatedWatchApp> watch_;
    std::shared_ptr<GeneratedHeadMotion> head_;
    WorkoutSession followed_{setup_.config};  // the workout as the screen last showed it
    bool ranOut_ = false;
    std::optional<WorkoutResult> result_;
    bool ended_ = false;
    // The last printed text without its clocks, as screenChanged() compares it.
    std::string lastLine_;
    std::string lastStatus_;
    std::string browser_;
    int pages_ = 0;  // pages the run tried to write
    int pagesWritten_ = 0;
    int picturesTaken_ = 0;
};

}  // namespace

std::string findBrowser() {
    // An empty ORVEX_BROWSER counts as unset. A value that is neither an executable path nor found
    // on PATH yields no browser at all, so an explicit choice is not replaced by another program.
    if (const char* chosen = std::getenv("ORVEX_BROWSER"); chosen && *chosen) {
        if (executable(chosen)) return chosen;
        if (auto found = onPath(chosen); !found.empty()) return found;
        return {};
    }
    for (const char* name : {"chromium-headless-shell", "chromium"}) {
        if (auto found = onPath(name); !found.empty()) return found;
    }
    // Debian installs the shell outside PATH.
    for (const char* path : {"/usr/lib/chromium/chromium-headless-shell", "/usr/lib/chromium-headless-shell/chromium-headless-shell"}) {
        if (executable(path)) return path;
    }
    return {};
}

std::string fileUrl(const std::string& path) {
    // Every byte but the unreserved ones and the separators is escaped: a "#", "%", "?", blank
    // or newline in a folder's name stays part of the path.
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // Taken as unsigned char because std::isalnum is undefined for negative values and the shift
    // below must give an index from 0 to 15.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // High half first, then low: "#" is 0x23 and becomes "%23".
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

ui::HtmlExportOptions pageOptions(ScreenSize size, const std::string& title) {
    ui::HtmlExportOptions options;
    options.width = static_cast<double>(size.width);
    options.height = static_cast<double>(size.height);
    // A height of 844 gets 47 above and 34 below, 852 gets 59 and 34, and 667 gets 20 and 0.
    const bool notched = size.height >= 812;
    options.safeTop = notched ? (size.height >= 852 ? 59 : 47) : 20;
    options.safeBottom = notched ? 34 : 0;
    options.title = title;
    return options;
}

std::vector<std::string> screenshotArguments(const std::string& page, const std::string& picture,
                                             const std::string& profileDir, bool asRoot, ScreenSize size) {
    // The window takes the same size as pageOptions() gives the page, 390,844 by default, so that
    // the picture frames the whole screen.
    std::vector<std::string> args{"--headless",
                                  "--screenshot=" + picture,
                                  "--window-size=" + std::to_string(size.width) + "," + std::to_string(size.height),
                                  "--hide-scrollbars",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profileDir};
    // Chromium refuses to start as root with its sandbox on.
    if (asRoot) args.push_back("--no-sandbox");
    args.push_back(fileUrl(page));
    return args;
}

// The Demo lives for this call only, so `setup` and `time` need to last until it returns.
int runScreenDemo(const ScreenDemoSetup& setup, VirtualScheduler& time, std::FILE* out, ScreenSize size) {
    Demo demo(setup, time, out, size);
    return demo.run();
}

}  // namespace demo
