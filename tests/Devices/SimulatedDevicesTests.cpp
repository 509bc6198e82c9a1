/*
 * Runs the simulated sound player and the simulated earbuds on virtual time. The sound tests write
 * small files to the temp directory, open them through AudioPlayer::contentsOf, which answers with
 * either a player or a DeviceError, and advance the clock to see when the delegate hears of the
 * finish. The motion test starts two streams on the shared headphones, feeds samples and drains
 * the queues before it looks at what arrived. Each test builds its TestEnvironment before it
 * touches a player or a shared device.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Devices/AudioPlayer.hpp"
#include "Platform/Devices/AudioSession.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;
namespace fs = std::filesystem;

namespace {

std::string writeFile(const std::string& name, const std::string& content) {
    auto path = fs::temp_directory_path() / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller opens the returned path. Reusing a name truncates the earlier content.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

class FinishRecorder : public AudioPlayerDelegate {
public:
    void audioPlayerDidFinishPlaying(AudioPlayer&, bool successfully) override { finished.push_back(successfully); }
    std::vector<bool> finished;
};

}  // namespace

TEST(SimulatedAudioPlayer, ReadsOurSoundFormatAndRefusesOthers) {
    TestEnvironment env;
    struct Case { std::string content; bool plays; double duration; };
    // One byte per frame in mono, so a complete file carries 50 sample bytes after the blank line,
    // and 50 frames at 100 per second give the 0.5 s expected below.
    const std::string header = "ORVEX-SOUND 1\nsample-rate: 100\nchannels: 1\nencoding: u8\nframes: 50\n\n";
    const Case cases[] = {
        {header + std::string(50, '\x80'), true, 0.5},
        {header + std::string(49, '\x80'), false, 0.0},  // fewer samples than announced
        {"ID3\x03\x00 an mp3", false, 0.0},
        {"ORVEX-SOUND 1\nsample-rate: 0\nchannels: 1\nencoding: u8\nframes: 50\n\n", false, 0.0},
        {"ORVEX-SOUND 1\nsample-rate: x\n\n", false, 0.0},
    };
    for (const auto& c : cases) {
        auto created = AudioPlayer::contentsOf(writeFile("orvex-sound-test.mp3", c.content));
        // This has to be an ASSERT: it leaves the test on a mismatch, where std::get below would
        // throw on the wrong alternative.
        ASSERT_EQ(std::holds_alternative<std::shared_ptr<AudioPlayer>>(created), c.plays);
        if (c.plays) {
            EXPECT_DOUBLE_EQ(std::get<std::shared_ptr<AudioPlayer>>(created)->duration(), c.duration);
        } else {
            EXPECT_EQ(std::get<DeviceError>(created).code, AudioPlayer::unsupportedFileCode);
        }
    }
    auto missing = AudioPlayer::contentsOf("/nonexistent/beep.mp3");
    ASSERT_TRUE(std::holds_alternative<DeviceError>(missing));
    EXPECT_EQ(std::get<DeviceError>(missing).code, 260);

    auto beep = AudioPlayer::contentsOf(std::string(ORVEX_RESOURCE_DIR) + "/Audio/beep_3_long.mp3");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AudioPlayer>>(beep));
    EXPECT_DOUBLE_EQ(std::get<std::shared_ptr<AudioPlayer>>(beep)->duration(), 3.0);
}

TEST(SimulatedAudioPlayer, FinishComesAfterTheDurationUnlessStoppedOrReleased) {
    TestEnvironment env;
    // 20 frames at 10 per second last 2.0 s, so the checks fall just short of the end at 1.99 and
    // then on it.
    const std::string path = writeFile("orvex-sound-finish.mp3",
                                       "ORVEX-SOUND 1\nsample-rate: 10\nchannels: 1\nencoding: u8\nframes: 20\n\n" +
                                           std::string(20, '\x80'));
    auto delegate = std::make_shared<FinishRecorder>();
    auto player = std::get<std::shared_ptr<AudioPlayer>>(AudioPlayer::contentsOf(path));
    player->setDelegate(delegate);
    player->play();
    env.advanceBy(1.99);
    EXPECT_TRUE(delegate->finished.empty());
    EXPECT_TRUE(player->isPlaying());
    env.advanceBy(0.01);
    EXPECT_EQ(delegate->finished, std::vector<bool>{true});
    EXPECT_FALSE(player->isPlaying());

    player->play();
    player->stop();
    auto other = std::get<std::shared_ptr<AudioPlayer>>(AudioPlayer::contentsOf(path));
    other->setDelegate(delegate);
    other->play();
    // Drops the test's only reference to a player that is still playing. The 5 s that follow
    // outlast both 2 s sounds, so a count still at 1 shows that neither the stopped nor the
    // released player reported a finish.
    other.reset();
    env.advanceBy(5.0);
    EXPECT_EQ(delegate->finished.size(), 1u);
}

TEST(SimulatedHeadphones, SamplesReachRunningStreamsOnTheirQueues) {
    TestEnvironment env;
    auto headphones = SimulatedHeadphones::shared();
    auto onMain = HeadphoneMotionSource::make();
    auto onQueue = HeadphoneMotionSource::make();
    auto queue = std::make_shared<SerialQueue>("com.orvex.test.motion");
    std::vector<double> mainSeen, queueSeen;
    bool queueWasCurrent = true;
    onMain->startDeviceMotionUpdates(nullptr, [&](const auto& m, const auto&) { mainSeen.push_back(m->timestamp); });
    onQueue->startDeviceMotionUpdates(queue, [&](const auto& m, const auto&) {
        // Once false it stays false, so a single sample delivered off the queue is enough to fail.
        // It starts true, so it proves something only together with the check that queueSeen is
        // not empty.
        queueWasCurrent = queueWasCurrent && queue->isCurrent();
        queueSeen.push_back(m->timestamp);
    });

    DeviceMotion m;
    m.timestamp = 1.0;
    headphones->feed(m);  // nothing connected: no motion to deliver
    headphones->connect();
    EXPECT_TRUE(onMain->isDeviceMotionAvailable());
    EXPECT_EQ(AudioSession::sharedInstance()->currentRoute().outputs.at(0).portType, AudioPortType::bluetoothA2DP);
    m.timestamp = 2.0;
    headphones->feed(m);
    EXPECT_TRUE(mainSeen.empty());  // delivered on the queues, not inline
    m.timestamp = 3.0;
    headphones->feed(m);
    onMain->stopDeviceMotionUpdates();  // a sample already queued is not delivered after a stop
    env.runUntilIdle();
    EXPECT_TRUE(mainSeen.empty());
    // The sample stamped 1.0 is missing because it was fed before connect: it was dropped, not
    // kept for the connection.
    EXPECT_EQ(queueSeen, (std::vector<double>{2.0, 3.0}));
    EXPECT_TRUE(queueWasCurrent);
    EXPECT_EQ(headphones->activeStreamCount(), 1u);

    // Taking the earbuds out moves the audio route to the speaker but leaves motion available;
    // availability ends with disconnect.
    headphones->takeOutOfEars();
    EXPECT_TRUE(onQueue->isDeviceMotionAvailable());
    EXPECT_EQ(AudioSession::sharedInstance()->currentRoute(), AudioRoute::builtInSpeaker());
    headphones->disconnect();
    EXPECT_FALSE(onQueue->isDeviceMotionAvailable());
}
