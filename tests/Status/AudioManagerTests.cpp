/*
 * Checks the countdown beep from the session change to the restore, and the search for the bundle
 * that holds its sound. A beep saves the host's session category, switches to a ducking ambient
 * one, plays, and puts the saved category back when the player ends or fails. Time is simulated:
 * nothing finishes until the environment is advanced or run until idle, so the tests can look at
 * the state halfway. Bundle layouts are built in scratch directories, and the log lines are part
 * of what is checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/DeviceTestLog.hpp"
#include "OrvexCore/Status/AudioManager.hpp"
#include "OrvexCore/Model/BundleAccessor.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Devices/AudioPlayer.hpp"
#include "Platform/Devices/AudioSession.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;
using orvex::testing::LogCapture;
namespace fs = std::filesystem;

namespace {

using Options = AudioSessionCategoryOptions;
// Differs from the beep's options on purpose, so that a restore which brought back the category
// but not the options would be noticed.
const Options hostOptions{Options::mixWithOthers | Options::allowBluetooth};
const Options beepOptions{Options::duckOthers};

// A scratch directory tree for bundle layouts, removed at the end.
struct ScratchDir {
    ScratchDir() {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/orvex-bundles-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string make(const std::string& relative) const {
        fs::create_directories(path / relative);
        return (path / relative).string();
    }
    // A copy of the kit's beep at `relative`.
    void beepAt(const std::string& relative) const {
        // copy_file does not create directories, so the parent has to exist first.
        fs::create_directories((path / relative).parent_path());
        fs::copy_file(fs::path(ORVEX_RESOURCE_DIR) / "Audio" / "beep_3_long.mp3", path / relative);
    }
    fs::path path;
};

// Starts each test from a host app that has already chosen its own category, the state that every
// ending of a beep has to bring back. The members are built in the order declared: the environment
// comes before the shared objects are fetched and is destroyed after they are released.
class AudioManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A false result means that no error came back.
        ASSERT_FALSE(session->setCategory(AudioSessionCategory::playback, hostOptions));
    }
    void expectHostCategory() const {
        EXPECT_EQ(session->category(), AudioSessionCategory::playback);
        EXPECT_EQ(session->categoryOptions(), hostOptions);
    }

    TestEnvironment env;
    LogCapture log;
    std::shared_ptr<AudioSession> session = AudioSession::sharedInstance();
    std::shared_ptr<AudioManager> audio = AudioManager::shared();
};

}  // namespace

TEST_F(AudioManagerTest, BeepDucksOthersAndPutsTheHostCategoryBackWhenItEnds) {
    audio->playCountdownBeep();
    EXPECT_EQ(session->category(), AudioSessionCategory::ambient);
    EXPECT_EQ(session->categoryOptions(), beepOptions);
    EXPECT_TRUE(session->isActive());
    ASSERT_NE(audio->audioPlayer(), nullptr);
    // The saved category exists only while a beep is under way; it is cleared again by the
    // restore.
    EXPECT_EQ(audio->originalAudioCategory(), AudioSessionCategory::playback);
    auto plays = SimulatedAudioOutput::shared()->plays();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_TRUE(plays[0].path.ends_with("Audio/beep_3_long.mp3"));
    EXPECT_FLOAT_EQ(plays[0].volume, 0.1f);
    EXPECT_DOUBLE_EQ(plays[0].duration, 3.0);
    EXPECT_TRUE(log.has("Playing 3-second countdown beep"));

    // The sound lasts 3.0 s, so at 2.9 s the ducking category must still be in place.
    env.advanceBy(2.9);
    EXPECT_EQ(session->category(), AudioSessionCategory::ambient);
    env.advanceBy(0.1);
    expectHostCategory();
    EXPECT_EQ(audio->audioPlayer(), nullptr);
    EXPECT_FALSE(audio->originalAudioCategory());
    EXPECT_FALSE(audio->originalAudioOptions());
    EXPECT_TRUE(session->isActive());  // the session stays active
    EXPECT_TRUE(log.has("Countdown beep finished successfully"));
    EXPECT_TRUE(log.has("Restored original audio session category"));
}

TEST_F(AudioManagerTest, OverlappingBeepsRestoreTheHostsCategory) {
    audio->playCountdownBeep();
    env.advanceBy(1.0);
    // The session is already ambient at this point. Saving the category again would record ambient
    // as the host's own and the restore would then leave the host with it, so the first saved
    // value has to survive.
    audio->playCountdownBeep();  // replaces the first player while it plays
    EXPECT_EQ(audio->originalAudioCategory(), AudioSessionCategory::playback);
    // Now at 3.5 s: the first beep would have ended at 3.0 s, while the second, begun at 1.0 s,
    // runs until 4.0 s.
    env.advanceBy(2.5);
    EXPECT_EQ(session->category(), AudioSessionCategory::ambient);  // the first never reports
    env.advanceBy(0.5);
    expectHostCategory();
    // One line for two beeps: the replaced player must not report an ending, or it would restore
    // the category under the second one.
    EXPECT_EQ(log.count("Countdown beep finished successfully"), 1u);
}

TEST_F(AudioManagerTest, SessionFailuresAreLoggedAndRestoreTheCategory) {
    struct Case { bool failCategory; };
    // Refusing the category and refusing the activation end alike: one line under the same prefix,
    // no player kept, and nothing left saved that a later beep could mistake for the host's
    // category.
    for (const auto& c : {Case{true}, Case{false}}) {
        log.clear();
        if (c.failCategory) {
            session->failNextSetCategory(AudioSession::sampleError("category refused"));
        } else {
            session->failNextActivation(AudioSession::sampleError("activation refused"));
        }
        audio->playCountdownBeep();
        const std::string text = c.failCategory ? "category refused" : "activation refused";
        EXPECT_EQ(log.count("Error setting audio session for countdown beep: " + text), 1u);
        EXPECT_EQ(audio->audioPlayer(), nullptr);
        expectHostCategory();
        EXPECT_FALSE(audio->originalAudioCategory());
    }
    // Checked after both cases: a beep whose session could not be set up must not reach the output
    // at all.
    EXPECT_TRUE(SimulatedAudioOutput::shared()->plays().empty());
}

TEST_F(AudioManagerTest, MissingFileLogsTheBundleAndRestores) {
    ScratchDir dir;
    // A directory with nothing in it has no separate resource folder, so both logged paths are the
    // bundle's own path.
    auto empty = std::make_shared<Bundle>(dir.make("Empty.bundle"));
    auto manager = AudioManager::create(nullptr, [empty] { return empty; });
    manager->playCountdownBeep();
    EXPECT_EQ(log.count("beep_3_long.mp3 file not found in SDK bundle"), 1u);
    EXPECT_EQ(log.count("Bundle path: " + empty->bundlePath()), 1u);
    EXPECT_EQ(log.count("Resource path: " + empty->bundlePath()), 1u);
    EXPECT_EQ(manager->audioPlayer(), nullptr);
    expectHostCategory();
}

TEST_F(AudioManagerTest, PlayerFailuresEndInARestore) {
    // Without an error object the log line falls back to "Unknown error".
    SimulatedAudioOutput::shared()->failNextPlayWithDecodeError(std::nullopt);
    audio->playCountdownBeep();
    // The decode error arrives through the queue, so the restore can only be checked after it has
    // run; no clock time has to pass.
    env.runUntilIdle();
    EXPECT_EQ(log.count("Audio decode error: Unknown error"), 1u);
    expectHostCategory();
    EXPECT_EQ(audio->audioPlayer(), nullptr);

    // This failure comes at the end of playback, so the full 3 s have to go by first.
    SimulatedAudioOutput::shared()->failNextPlayAtFinish();
    audio->playCountdownBeep();
    env.advanceBy(3.0);
    EXPECT_EQ(log.count("Countdown beep finished with error"), 1u);
    expectHostCategory();

    // A file the player cannot read fails at creation.
    ScratchDir dir;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the player opens the file.
    std::ofstream(dir.path / "beep_3_long.mp3") << "ID3 not our format";
    auto bad = std::make_shared<Bundle>(dir.path.string());
    auto manager = AudioManager::create(nullptr, [bad] { return bad; });
    log.clear();
    manager->playCountdownBeep();
    // A player that cannot be created is logged under the same prefix as a session failure. Only
    // the start of the error text is matched, which leaves the rest of its wording open.
    EXPECT_EQ(log.containing("Error setting audio session for countdown beep: The operation couldn"), 1u);
    expectHostCategory();
}

TEST(BundleAccessor, LookupOrder) {
    TestEnvironment env;
    LogCapture log;
    ScratchDir dir;
    // This kit has both the sound and a nested bundle, so its case shows that the sound in the kit
    // itself wins.
    const std::string kitWithSound = dir.make("a/Kit");
    dir.beepAt("a/Kit/Audio/beep_3_long.mp3");
    dir.make("a/Kit/OrvexSDK_OrvexCore.bundle");
    const std::string kitWithNested = dir.make("b/Kit");
    const std::string nestedInKit = dir.make("b/Kit/OrvexSDK_OrvexCore.bundle");
    const std::string bareKit = dir.make("c/Kit");
    const std::string app = dir.make("c/App");
    const std::string nestedInApp = dir.make("c/App/OrvexSDK_OrvexCore.bundle");
    const std::string bareApp = dir.make("d/App");

    // Each row drops the winner of the row before: the kit with the sound, then the bundle nested
    // in the kit, then the one nested in the app, and at last the bare kit, which is the only
    // result that logs a warning.
    struct Case { std::string kit, app, expected; bool warns; };
    const Case cases[] = {
        {kitWithSound, app, kitWithSound, false},
        {kitWithNested, app, nestedInKit, false},
        {bareKit, app, nestedInApp, false},
        {bareKit, bareApp, bareKit, true},
    };
    for (const auto& c : cases) {
        log.clear();
        auto found = BundleAccessor::findResourceBundle(std::make_shared<Bundle>(c.kit), std::make_shared<Bundle>(c.app, true));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->bundlePath(), c.expected);
        EXPECT_EQ(log.count("Orvex: Could not find resource bundle, using framework bundle"), c.warns ? 1u : 0u);
    }

    // With the build's resources the kit's own bundle is the resource bundle, resolved once.
    auto bundle = BundleAccessor::resourceBundle();
    EXPECT_EQ(bundle->bundlePath(), ORVEX_RESOURCE_DIR);
    // Moving the kit after the first lookup changes nothing, as the bundle already resolved is
    // handed out again.
    SimulatedHostApp::shared()->setKitBundlePath(bareKit);
    EXPECT_EQ(BundleAccessor::resourceBundle(), bundle);
}

TEST(BundleAccessor, SoundAtTheTopLevelIsFoundBeforeAudio) {
    TestEnvironment env;
    ScratchDir dir;
    // The sound lies at both levels, so the path that was played tells which one is looked up
    // first.
    dir.beepAt("Res.bundle/beep_3_long.mp3");
    dir.beepAt("Res.bundle/Audio/beep_3_long.mp3");
    auto bundle = std::make_shared<Bundle>((dir.path / "Res.bundle").string());
    auto manager = AudioManager::create(nullptr, [bundle] { return bundle; });
    manager->playCountdownBeep();
    auto plays = SimulatedAudioOutput::shared()->plays();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].path, (dir.path / "Res.bundle" / "beep_3_long.mp3").string());
}
