#pragma once

#include <functional>
#include <variant>

#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

// The "about to change" signal of an observable object: send() calls every subscriber, on the
// sending thread, before the object stores a new value. Unlike Published<T> it carries no value
// and delivers nothing on subscription; otherwise it has Published's threading rules.
class ChangeNotifier {
public:
    using Callback = std::function<void()>;

    void send() const { signal_.set({}); }

    [[nodiscard]] Subscription subscribe(Callback callback) const {
        return signal_.subscribeToChanges([callback = std::move(callback)](const std::monostate&) { callback(); });
    }

private:
    mutable Published<std::monostate> signal_;
};

}  // namespace orvex
