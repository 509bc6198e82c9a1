/*
 * Simulates sound playback: a file is checked once for its duration, and playing it means waiting
 * that long on the main queue. contentsOf() builds a player only for a file that passes the check.
 * play() logs the start with the shared SimulatedAudioOutput, which decides how this play ends,
 * then schedules finish() or decodeFailed() to tell the delegate. The playing_ flag ties these
 * together: a report is delivered only while it is still set, and stop() clears it.
 */
#include "Platform/Devices/AudioPlayer.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

constexpr const char* magicLine = "ORVEX-SOUND 1";

// The one error for every malformed header, unknown encoding or short sample block.
DeviceError unsupportedFile() {
    return DeviceError{AudioPlayer::errorDomain, AudioPlayer::unsupportedFileCode,
                       "The operation couldn\xE2\x80\x99t be completed. (OSStatus error 1954115647.)"};
}

std::string fileName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The duration of a sound file, or why it cannot be played. The header is text lines
// "key: value" up to an empty line; the samples follow.
std::variant<double, DeviceError> readDuration(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return DeviceError{"NSCocoaErrorDomain", 260,
                           "The file \xE2\x80\x9C" + fileName(path) +
                               "\xE2\x80\x9D couldn\xE2\x80\x99t be opened because there is no such file."};
    }
    std::string line;
    // The first line must equal the magic line exactly; even a trailing carriage return fails the
    // check.
    if (!std::getline(in, line) || line != magicLine) return unsupportedFile();
    double sampleRate = 0.0;
    double channels = 0.0;
    // Starts negative so that a header without "frames" is rejected below, while an explicit 0 is
    // accepted and gives a duration of 0.
    double frames = -1.0;
    std::string encoding;
    while (std::getline(in, line) && !line.empty()) {
        auto colon = line.find(':');
        if (colon == std::string::npos) return unsupportedFile();
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // std::stod throws on text that is not a number, an empty value included, and on one out
        // of range; each becomes the unsupported-file error. Unknown keys are ignored.
        try {
            if (key == "sample-rate") sampleRate = std::stod(value);
            if (key == "channels") channels = std::stod(value);
            if (key == "frames") frames = std::stod(value);
        } catch (...) {
            return unsupportedFile();
        }
        if (key == "encoding") encoding = value;
    }
    // The comparisons are negated so that NaN, which fails every comparison, is rejected as well.
    if (encoding != "u8" || !(sampleRate > 0.0) || !(channels >= 1.0) || !(frames >= 0.0) ||
        !std::isfinite(sampleRate) || !std::isfinite(frames)) {
        return unsupportedFile();
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One byte per sample and channel: 4000 frames in 2 channels need at least 8000 bytes, and at
    // a sample rate of 8000 last 0.5 seconds. Extra bytes are allowed.
    if (static_cast<double>(data.size()) < frames * channels) return unsupportedFile();
    return frames / sampleRate;
}

}  // namespace

std::variant<std::shared_ptr<AudioPlayer>, DeviceError> AudioPlayer::contentsOf(const std::string& path) {
    auto duration = readDuration(path);
    if (auto* error = std::get_if<DeviceError>(&duration)) return *error;
    // Made through make_shared because play() and the end reports use weak_from_this() and
    // shared_from_this(), which need a shared owner.
    return std::make_shared<AudioPlayer>(Private{}, path, std::get<double>(duration));
}

AudioPlayer::AudioPlayer(Private, std::string path, double duration) : path_(std::move(path)), duration_(duration) {}

AudioPlayer::~AudioPlayer() { pending_.cancel(); }

float AudioPlayer::volume() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return volume_;
}

void AudioPlayer::setVolume(float volume) {
    std::lock_guard<std::mutex> guard(mutex_);
    volume_ = volume;
}

void AudioPlayer::setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) {
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_ = std::move(delegate);
}

// Nothing is left to load, since contentsOf() has already read and checked the file.
bool AudioPlayer::prepareToPlay() { return true; }

bool AudioPlayer::play() {
    float volume;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A second call during playback reports success but neither logs another play nor restarts
        // the wait.
        if (playing_) return true;
        playing_ = true;
        volume = volume_;
    }
    // The volume is the one read at the start; a later setVolume() shows only in the next play.
    auto decision = SimulatedAudioOutput::shared()->recordPlay({path_, volume, Clock::now(), duration_});
    // The scheduled task holds the player weakly, so a waiting task does not keep it alive, and a
    // player that is gone reports nothing.
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    DelayedTask task;
    switch (decision.outcome) {
        case SimulatedAudioOutput::Outcome::success:
            task = MainQueue::postAfter(duration_, [weak] {
                if (auto self = weak.lock()) self->finish(true);
            });
            break;
        case SimulatedAudioOutput::Outcome::unsuccessful:
            task = MainQueue::postAfter(duration_, [weak] {
                if (auto self = weak.lock()) self->finish(false);
            });
            break;
        case SimulatedAudioOutput::Outcome::decodeError:
            // A decode error does not wait for the duration. It still arrives through the main
            // queue, and play() returns true, so the delegate is the one to learn of it.
            task = MainQueue::postAfter(0.0, [weak, error = decision.error] {
                if (auto self = weak.lock()) self->decodeFailed(error);
            });
            break;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    pending_ = task;
    return true;
}

// Ends playback without telling the delegate. No position is kept: the next play() waits the full
// duration again.
void AudioPlayer::stop() {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.cancel();
    playing_ = false;
}

bool AudioPlayer::isPlaying() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return playing_;
}

void AudioPlayer::finish(bool successfully) {
    std::shared_ptr<AudioPlayerDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!playing_) return;
        playing_ = false;
        // The delegate is fetched under the lock but called after its release, so it can call
        // play() or stop() on this player without deadlocking. One that no longer exists is
        // skipped.
        delegate = delegate_.lock();
    }
    // The delegate may drop the last reference to this player.
    auto keep = shared_from_this();
    if (delegate) delegate->audioPlayerDidFinishPlaying(*this, successfully);
}

void AudioPlayer::decodeFailed(const std::optional<DeviceError>& error) {
    std::shared_ptr<AudioPlayerDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!playing_) return;
        playing_ = false;
        delegate = delegate_.lock();
    }
    // Keeps the player alive through the call, as in finish().
    auto keep = shared_from_this();
    if (delegate) delegate->audioPlayerDecodeErrorDidOccur(*this, error);
}

std::shared_ptr<SimulatedAudioOutput> SimulatedAudioOutput::shared() {
    static SharedInstance<SimulatedAudioOutput> instance("SimulatedAudioOutput",
                                                         [] { return std::make_shared<SimulatedAudioOutput>(); });
    return instance.get();
}

std::vector<SimulatedAudioOutput::Play> SimulatedAudioOutput::plays() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return plays_;
}

void SimulatedAudioOutput::failNextPlayWithDecodeError(std::optional<DeviceError> error) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Holds for one play only; a second request made before that play replaces this one.
    next_ = Decision{Outcome::decodeError, std::move(error)};
}

void SimulatedAudioOutput::failNextPlayAtFinish() {
    std::lock_guard<std::mutex> guard(mutex_);
    next_ = Decision{Outcome::unsuccessful, std::nullopt};
}

SimulatedAudioOutput::Decision SimulatedAudioOutput::recordPlay(Play play) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Plays set to fail are logged too, oldest first.
    plays_.push_back(std::move(play));
    Decision decision = next_.value_or(Decision{});
    // Clearing the request returns later plays to the default decision.
    next_.reset();
    return decision;
}

}  // namespace orvex
