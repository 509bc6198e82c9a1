#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Devices/AudioPlayer.hpp"
#include "Platform/Devices/AudioSession.hpp"

namespace orvex {

// Plays the countdown beep over other audio, ducking it, and puts the host's audio category back
// when the beep ends. Used on the main thread only.
class AudioManager : public AudioPlayerDelegate, public std::enable_shared_from_this<AudioManager> {
public:
    using BundleProvider = std::function<std::shared_ptr<Bundle>()>;

    static std::shared_ptr<AudioManager> shared();
    // nullptr collaborators get the shared audio session and BundleAccessor::resourceBundle().
    static std::shared_ptr<AudioManager> create(std::shared_ptr<AudioSession> audioSession = nullptr,
                                                BundleProvider resourceBundle = nullptr);

    // Failures are logged, never reported to the caller.
    void playCountdownBeep();
    void restoreAudioSession();

    void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) override;
    void audioPlayerDecodeErrorDidOccur(AudioPlayer& player, const std::optional<DeviceError>& error) override;

    const std::shared_ptr<AudioPlayer>& audioPlayer() const { return audioPlayer_; }
    const std::optional<AudioSessionCategory>& originalAudioCategory() const { return originalAudioCategory_; }
    const std::optional<AudioSessionCategoryOptions>& originalAudioOptions() const { return originalAudioOptions_; }

    static constexpr float beepVolume = 0.1f;

private:
    struct Private {};

public:
    AudioManager(Private, std::shared_ptr<AudioSession> audioSession, BundleProvider resourceBundle);

private:
    std::shared_ptr<AudioSession> audioSession_;
    BundleProvider resourceBundle_;
    std::shared_ptr<AudioPlayer> audioPlayer_;
    std::optional<AudioSessionCategory> originalAudioCategory_;
    std::optional<AudioSessionCategoryOptions> originalAudioOptions_;
};

}  // namespace orvex
