#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Devices/DeviceError.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/DelayedTask.hpp"

namespace orvex {

class AudioPlayer;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayer& /*player*/, bool /*successfully*/) {}
    virtual void audioPlayerDecodeErrorDidOccur(AudioPlayer& /*player*/, const std::optional<DeviceError>& /*error*/) {}
};

// Plays one sound file of the kit's own format (see resources/README.md): a text header that
// gives the sample rate and frame count, then 8-bit samples. Nothing reaches a speaker; the
// player keeps time on the clock and reports the end of the sound on the main queue once the
// file's duration has passed. Delegate calls are made on the main queue.
class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    // The player for the file at `path`, or why it cannot play it.
    static std::variant<std::shared_ptr<AudioPlayer>, DeviceError> contentsOf(const std::string& path);
    ~AudioPlayer();

    const std::string& path() const { return path_; }
    double duration() const { return duration_; }
    float volume() const;
    void setVolume(float volume);
    void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate);
    bool prepareToPlay();
    bool play();
    void stop();
    bool isPlaying() const;

    // The domain and code of a file the player cannot read.
    static constexpr const char* errorDomain = "NSOSStatusErrorDomain";
    static constexpr int64_t unsupportedFileCode = 1954115647;

private:
    struct Private {};

public:
    AudioPlayer(Private, std::string path, double duration);

private:
    void finish(bool successfully);
    void decodeFailed(const std::optional<DeviceError>& error);

    mutable std::mutex mutex_;
    std::string path_;
    double duration_ = 0.0;
    float volume_ = 1.0f;
    bool playing_ = false;
    std::weak_ptr<AudioPlayerDelegate> delegate_;
    DelayedTask pending_;
};

// The simulation face of the sound output: what was played, and failures to inject into the
// next play. Process-wide; a test environment resets it.
class SimulatedAudioOutput {
public:
    struct Play {
        std::string path;
        float volume = 1.0f;
        Date start;
        double duration = 0.0;
    };

    static std::shared_ptr<SimulatedAudioOutput> shared();

    std::vector<Play> plays() const;
    // The next play ends in a decode error (with `error`, or with none) right after it starts.
    void failNextPlayWithDecodeError(std::optional<DeviceError> error);
    // The next play runs its full length and then reports that it did not finish successfully.
    void failNextPlayAtFinish();

    // Used by AudioPlayer.
    enum class Outcome { success, unsuccessful, decodeError };
    struct Decision {
        Outcome outcome = Outcome::success;
        std::optional<DeviceError> error;
    };
    Decision recordPlay(Play play);

private:
    mutable std::mutex mutex_;
    std::vector<Play> plays_;
    std::optional<Decision> next_;
};

}  // namespace orvex
