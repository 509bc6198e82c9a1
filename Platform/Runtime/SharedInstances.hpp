#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

// Registry of the process-wide shared instances, so one call puts every `X::shared()` service
// back to its initial state (TestEnvironment does this around each test). Each service
// registers one reset under its name; registering a name again replaces its reset.
class SharedInstances {
public:
    static void registerReset(const std::string& name, std::function<void()> reset);
    // Runs every reset, the most recently registered first, outside the registry's lock.
    static void resetAll();
    static std::vector<std::string> registeredNames();
};

// The storage behind one `X::shared()`: made on first use by `factory`, dropped by the reset
// it registers, and made afresh on the next use.
//
//     std::shared_ptr<Widget> Widget::shared() {
//         static SharedInstance<Widget> instance("Widget", [] { return std::make_shared<Widget>(); });
//         return instance.get();
//     }
template <class T>
class SharedInstance {
public:
    using Factory = std::function<std::shared_ptr<T>()>;

    SharedInstance(const std::string& name, Factory factory)
        : state_(std::make_shared<State>(std::move(factory))) {
        std::weak_ptr<State> weak = state_;
        SharedInstances::registerReset(name, [weak] {
            if (auto state = weak.lock()) state->reset();
        });
    }
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

    std::shared_ptr<T> get() { return state_->get(); }
    void reset() { state_->reset(); }

private:
    struct State {
        explicit State(Factory f) : factory(std::move(f)) {}
        std::shared_ptr<T> get() {
            std::lock_guard<std::recursive_mutex> guard(mutex);
            if (!instance) instance = factory();
            return instance;
        }
        void reset() {
            std::shared_ptr<T> dropped;
            {
                std::lock_guard<std::recursive_mutex> guard(mutex);
                dropped = std::move(instance);
            }
            // `dropped` is destroyed here, outside the lock, so its destructor may use shared().
        }
        // Recursive: a factory may reach other shared instances that reach back.
        std::recursive_mutex mutex;
        Factory factory;
        std::shared_ptr<T> instance;
    };

    std::shared_ptr<State> state_;
};

}  // namespace orvex
