#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace telvora {

// A result that several parties can await: an operation in flight that others join, or a one-shot
// signal. It finishes once, with a value or an error; every awaiter, early or late, gets the same.
// Awaiters are resumed through the event loop, never inside the call that finishes it.
template <typename T = void>
class SharedCompletion {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct State {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        std::vector<std::function<void(const SharedCompletion&)>> callbacks;
    };

public:
    SharedCompletion() : state_(std::make_shared<State>()) {}

    // A completion that has already succeeded.
    static SharedCompletion done()
        requires std::is_void_v<T>
    {
        SharedCompletion c;
        c.succeed();
        return c;
    }

    bool isFinished() const { return state_->done; }

    bool succeed()
        requires std::is_void_v<T>
    {
        if (state_->done)
            return false;
        state_->value = true;
        finish();
        return true;
    }

    template <typename U = T>
    bool succeed(U&& value)
        requires(!std::is_void_v<T>)
    {
        if (state_->done)
            return false;
        state_->value.emplace(std::forward<U>(value));
        finish();
        return true;
    }

    bool fail(std::exception_ptr error) {
        if (state_->done)
            return false;
        state_->error = std::move(error);
        finish();
        return true;
    }

    struct Awaiter {
        std::shared_ptr<State> state;

        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() const {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    Awaiter operator co_await() const { return Awaiter{state_}; }

    // Calls `callback` with this completion once it has finished, through the event loop like an
    // awaiter. Unlike a suspended awaiter, a callback that never runs is freed with the state.
    void whenFinished(std::function<void(const SharedCompletion&)> callback) {
        if (state_->done) {
            post([callback = std::move(callback), self = *this] { callback(self); });
            return;
        }
        state_->callbacks.push_back(std::move(callback));
    }

private:
    void finish() {
        state_->done = true;
        auto waiters = std::exchange(state_->waiters, {});
        for (auto handle : waiters)
            post([handle] { handle.resume(); });
        auto callbacks = std::exchange(state_->callbacks, {});
        for (auto& callback : callbacks)
            post([callback = std::move(callback), self = *this] { callback(self); });
    }

    template <typename Fn>
    static void post(Fn fn) {
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
        } else {
            fn();
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace telvora
