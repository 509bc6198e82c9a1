/*
 * Plays a short sound with the audio session temporarily switched to the ambient, ducking
 * category. The session's own category and options are saved before the switch, and that saved
 * pair is the state every path shares: a failed start puts it back at once, a started beep leaves
 * that to the player's finish or decode-error callback. The callbacks also release the player,
 * which is held in a member because playback goes on after the starting call has returned.
 */
#include "OrvexCore/Status/AudioManager.hpp"

#include <string>
#include <utility>
#include <variant>

#include "OrvexCore/Model/BundleAccessor.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<AudioManager> AudioManager::shared() {
    static SharedInstance<AudioManager> instance("AudioManager", [] { return create(); });
    return instance.get();
}

// The constructor is public because make_shared has to call it, but its first parameter is a
// private type, which steers callers here. Shared ownership is a precondition: without it
// weak_from_this() would be empty and the player would get no delegate.
std::shared_ptr<AudioManager> AudioManager::create(std::shared_ptr<AudioSession> audioSession, BundleProvider resourceBundle) {
    return std::make_shared<AudioManager>(Private{}, audioSession ? std::move(audioSession) : AudioSession::sharedInstance(),
                                          resourceBundle ? std::move(resourceBundle) : BundleProvider(&BundleAccessor::resourceBundle));
}

AudioManager::AudioManager(Private, std::shared_ptr<AudioSession> audioSession, BundleProvider resourceBundle)
    : audioSession_(std::move(audioSession)), resourceBundle_(std::move(resourceBundle)) {}

// The session is changed before the sound is looked up, so each early return below has to restore
// it first; an exit added without that would leave the host's category replaced with no callback
// coming to undo it.
void AudioManager::playCountdownBeep() {
    // A beep that starts while another still plays keeps the category saved by the first: the
    // session is then in the beep's own category, and restoring that would leave the host's
    // audio ducked for good.
    if (!originalAudioCategory_) {
        originalAudioCategory_ = audioSession_->category();
        originalAudioOptions_ = audioSession_->categoryOptions();
    }

    auto fail = [this](const DeviceError& error) {
        OrvexLogger::error("Error setting audio session for countdown beep: " + error.localizedDescription);
        restoreAudioSession();
    };
    if (auto error = audioSession_->setCategory(AudioSessionCategory::ambient,
                                                AudioSessionCategoryOptions(AudioSessionCategoryOptions::duckOthers))) {
        fail(*error);
        return;
    }
    if (auto error = audioSession_->setActive(true)) {
        fail(*error);
        return;
    }

    auto bundle = resourceBundle_();
    std::optional<std::string> path;
    // With no bundle the path stays empty and ends in the same failure branch as a missing sound.
    // With one, the subdirectory is tried only after the plain lookup finds nothing.
    if (bundle) {
        path = bundle->pathForResource(BundleAccessor::soundName, BundleAccessor::soundExtension);
        if (!path) {
            path = bundle->pathForResource(BundleAccessor::soundName, BundleAccessor::soundExtension,
                                           BundleAccessor::soundSubdirectory);
        }
    }
    if (!path) {
        OrvexLogger::error("beep_3_long.mp3 file not found in SDK bundle");
        OrvexLogger::debug("Bundle path: " + (bundle ? bundle->bundlePath() : std::string()));
        if (bundle) {
            if (auto resourcePath = bundle->resourcePath()) OrvexLogger::debug("Resource path: " + *resourcePath);
        }
        restoreAudioSession();
        return;
    }

    auto created = AudioPlayer::contentsOf(*path);
    // The result holds either an error or a player; the error is ruled out first because std::get
    // on the wrong alternative throws.
    if (auto* error = std::get_if<DeviceError>(&created)) {
        fail(*error);
        return;
    }
    audioPlayer_ = std::get<std::shared_ptr<AudioPlayer>>(std::move(created));
    audioPlayer_->setVolume(beepVolume);
    // A weak pointer is handed over, as this object already owns the player and a strong one back
    // would form a cycle.
    audioPlayer_->setDelegate(weak_from_this());
    audioPlayer_->prepareToPlay();
    OrvexLogger::debug("Playing 3-second countdown beep");
    audioPlayer_->play();
}

// Does nothing when no category is saved, so a repeated call is harmless. The saved pair is
// cleared even if the session refuses the change: there is no retry, and the next beep saves
// whatever category is then in force.
void AudioManager::restoreAudioSession() {
    if (!originalAudioCategory_) return;
    std::optional<DeviceError> error = originalAudioOptions_
                                           ? audioSession_->setCategory(*originalAudioCategory_, *originalAudioOptions_)
                                           : audioSession_->setCategory(*originalAudioCategory_);
    if (error) {
        OrvexLogger::error("Error restoring audio session: " + error->localizedDescription);
    } else {
        OrvexLogger::debug("Restored original audio session category");
    }
    originalAudioCategory_.reset();
    originalAudioOptions_.reset();
}

void AudioManager::audioPlayerDidFinishPlaying(AudioPlayer& /*player*/, bool successfully) {
    if (successfully) {
        OrvexLogger::debug("Countdown beep finished successfully");
    } else {
        OrvexLogger::error("Countdown beep finished with error");
    }
    restoreAudioSession();
    audioPlayer_.reset();
}

void AudioManager::audioPlayerDecodeErrorDidOccur(AudioPlayer& /*player*/, const std::optional<DeviceError>& error) {
    OrvexLogger::error("Audio decode error: " + (error ? error->localizedDescription : std::string("Unknown error")));
    restoreAudioSession();
    audioPlayer_.reset();
}

}  // namespace orvex
