#pragma once

// The workout on the built-in screen, the host app's way: a root view controller presents the
// kit's screen through the facade (Orvex::startWorkout) and dismisses it when the screen asks.
// The host sees only the presented controller's view tree: it reads what the screen shows (one
// line per change; with the dump the whole screen at each change of its status) and taps the
// screen's buttons by their titles. With AirPods the wearer's generated head motion streams
// through the simulated earbuds while the screen shows a set lifting, and the kit counts it;
// with the watch the simulated watch app's user starts each set on the watch, as the screen's
// hint says, and the watch counts. It ends with the per-set counts, the link's faults (with a
// plan) and the result. With a pages folder each state listed in the run is also written as
// NN-<state>.html and, when a headless browser is found, pictured as NN-<state>.png.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"
#include "Platform/UI/HtmlExport.hpp"

namespace demo {

// The pictured phone, in points.
struct ScreenSize {
    int64_t width = 390;
    int64_t height = 844;
};

struct ScreenDemoSetup {
    orvex::WorkoutConfig config;
    std::optional<std::string> screensDir;
    bool script = false;  // with the watch: the watch user's pause, early set end and review answer
    bool dump = false;    // the whole screen as a text dump at each change of its status
    std::optional<orvex::LinkFaultPlan> linkFaults;  // with the watch
};

// The browser that pictures the pages: ORVEX_BROWSER, else chromium-headless-shell or chromium
// on PATH; empty when there is none.
std::string findBrowser();
// The browser's arguments for one picture (no network, a fresh profile; no sandbox as root).
std::vector<std::string> screenshotArguments(const std::string& page, const std::string& picture,
                                             const std::string& profileDir, bool asRoot, ScreenSize size = {});
// The file:// address of an absolute `path`, every byte that is not unreserved escaped.
std::string fileUrl(const std::string& path);
// The page's safe area for a phone of `size`: a notch and a home indicator from 812 points tall.
orvex::ui::HtmlExportOptions pageOptions(ScreenSize size, const std::string& title);

// Runs on `time` until the workout's end, picturing a phone of `size`; returns the process status.
int runScreenDemo(const ScreenDemoSetup& setup, orvex::VirtualScheduler& time, std::FILE* out, ScreenSize size = {});

}  // namespace demo
