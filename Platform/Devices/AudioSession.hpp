#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Devices/DeviceError.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

enum class AudioSessionCategory { ambient, soloAmbient, playback, record, playAndRecord, multiRoute };

template <>
struct RawValueTable<AudioSessionCategory> {
    static constexpr std::array entries{
        std::pair{AudioSessionCategory::ambient, std::string_view{"AVAudioSessionCategoryAmbient"}},
        std::pair{AudioSessionCategory::soloAmbient, std::string_view{"AVAudioSessionCategorySoloAmbient"}},
        std::pair{AudioSessionCategory::playback, std::string_view{"AVAudioSessionCategoryPlayback"}},
        std::pair{AudioSessionCategory::record, std::string_view{"AVAudioSessionCategoryRecord"}},
        std::pair{AudioSessionCategory::playAndRecord, std::string_view{"AVAudioSessionCategoryPlayAndRecord"}},
        std::pair{AudioSessionCategory::multiRoute, std::string_view{"AVAudioSessionCategoryMultiRoute"}},
    };
};

// A set of category options (a bit mask).
struct AudioSessionCategoryOptions {
    uint64_t rawValue = 0;

    static constexpr uint64_t mixWithOthers = 0x1;
    static constexpr uint64_t duckOthers = 0x2;
    static constexpr uint64_t allowBluetooth = 0x4;
    static constexpr uint64_t defaultToSpeaker = 0x8;
    static constexpr uint64_t interruptSpokenAudioAndMixWithOthers = 0x11;
    static constexpr uint64_t allowBluetoothA2DP = 0x20;
    static constexpr uint64_t allowAirPlay = 0x40;

    constexpr AudioSessionCategoryOptions() = default;
    constexpr explicit AudioSessionCategoryOptions(uint64_t bits) : rawValue(bits) {}
    constexpr bool contains(uint64_t bits) const { return (rawValue & bits) == bits; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    bool operator==(const AudioSessionCategoryOptions&) const = default;
};

enum class AudioPortType {
    builtInSpeaker,
    builtInReceiver,
    headphones,
    bluetoothA2DP,
    bluetoothLE,
    bluetoothHFP,
    airPlay,
    usbAudio,
    carAudio,
};

template <>
struct RawValueTable<AudioPortType> {
    static constexpr std::array entries{
        std::pair{AudioPortType::builtInSpeaker, std::string_view{"Speaker"}},
        std::pair{AudioPortType::builtInReceiver, std::string_view{"Receiver"}},
        std::pair{AudioPortType::headphones, std::string_view{"Headphones"}},
        std::pair{AudioPortType::bluetoothA2DP, std::string_view{"BluetoothA2DPOutput"}},
        std::pair{AudioPortType::bluetoothLE, std::string_view{"BluetoothLE"}},
        std::pair{AudioPortType::bluetoothHFP, std::string_view{"BluetoothHFP"}},
        std::pair{AudioPortType::airPlay, std::string_view{"AirPlay"}},
        std::pair{AudioPortType::usbAudio, std::string_view{"USBAudio"}},
        std::pair{AudioPortType::carAudio, std::string_view{"CarAudio"}},
    };
};

struct AudioPortDescription {
    AudioPortType portType = AudioPortType::builtInSpeaker;
    std::string portName;
    bool operator==(const AudioPortDescription&) const = default;
};

struct AudioRoute {
    std::vector<AudioPortDescription> inputs;
    std::vector<AudioPortDescription> outputs;
    bool operator==(const AudioRoute&) const = default;

    // The phone's own speaker alone: what plays when nothing else is connected.
    static AudioRoute builtInSpeaker();
};

enum class AudioRouteChangeReason { unknown, newDeviceAvailable, oldDeviceUnavailable, categoryChange, override };

struct AudioRouteChangeNotification {
    AudioRouteChangeReason reason = AudioRouteChangeReason::unknown;
    AudioRoute previousRoute;
};

// The process's audio session: category and options, activation, the current route and its
// change notifications. Every operation is safe from any thread.
class AudioSession {
public:
    using RouteChangeObserver = std::function<void(const AudioRouteChangeNotification&)>;

    static std::shared_ptr<AudioSession> sharedInstance();
    AudioSession() = default;

    AudioSessionCategory category() const;
    AudioSessionCategoryOptions categoryOptions() const;
    // Setting a category without options clears the options.
    [[nodiscard]] std::optional<DeviceError> setCategory(AudioSessionCategory category);
    [[nodiscard]] std::optional<DeviceError> setCategory(AudioSessionCategory category,
                                                         AudioSessionCategoryOptions options);
    [[nodiscard]] std::optional<DeviceError> setActive(bool active, uint64_t options = 0);
    bool isActive() const;

    AudioRoute currentRoute() const;

    // Observers are called on the thread that changes the route, outside the session's lock.
    [[nodiscard]] Subscription addRouteChangeObserver(RouteChangeObserver observer);

    // Simulation face.
    void simulateRouteChange(AudioRoute route, AudioRouteChangeReason reason);
    // The next call to setCategory (or setActive) fails with `error` and changes nothing; each
    // injection is used once, in order.
    void failNextSetCategory(DeviceError error);
    void failNextActivation(DeviceError error);
    // Every category successfully set, in order (a history for tests).
    std::vector<std::pair<AudioSessionCategory, AudioSessionCategoryOptions>> categoryHistory() const;

    // The code and text an injected failure gets when a test does not care.
    static DeviceError sampleError(std::string text = "The operation couldn\xE2\x80\x99t be completed.");

private:
    struct Observer {
        RouteChangeObserver callback;
    };
    struct ObserverList {
        std::mutex mutex;
        std::vector<std::shared_ptr<Observer>> list;
    };

    mutable std::mutex mutex_;
    AudioSessionCategory category_ = AudioSessionCategory::soloAmbient;
    AudioSessionCategoryOptions options_;
    bool active_ = false;
    AudioRoute route_ = AudioRoute::builtInSpeaker();
    std::deque<DeviceError> categoryFailures_;
    std::deque<DeviceError> activationFailures_;
    std::vector<std::pair<AudioSessionCategory, AudioSessionCategoryOptions>> history_;
    std::shared_ptr<ObserverList> observers_ = std::make_shared<ObserverList>();
};

}  // namespace orvex
