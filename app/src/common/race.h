#pragma once

#include "common/shared_completion.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace telvora {

// Runs a task to its end and hands its outcome to a completion that others can race or share.
// The task keeps running even when nobody waits for the completion any more.
template <typename T> SharedCompletion<T> completionOf(QCoro::Task<T> task) {
    SharedCompletion<T> done;
    [](QCoro::Task<T> task, SharedCompletion<T> done) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                done.succeed();
            } else {
                done.succeed(co_await std::move(task));
            }
        } catch (...) {
            done.fail(std::current_exception());
        }
    }(std::move(task), done);
    return done;
}

// Finishes with the outcome of whichever of the two completes first; the later outcome is
// ignored. This is the one place where steps are raced against a cancellation or a time limit.
template <typename T> QCoro::Task<T> firstOf(SharedCompletion<T> a, SharedCompletion<T> b) {
    SharedCompletion<T> first;
    // `from` has finished when this runs, so awaiting it never suspends.
    auto relay = [first](const SharedCompletion<T>& from) {
        [](SharedCompletion<T> from, SharedCompletion<T> to) -> QCoro::Task<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await from;
                    to.succeed();
                } else {
                    to.succeed(co_await from);
                }
            } catch (...) {
                to.fail(std::current_exception());
            }
        }(from, first);
    };
    a.whenFinished(relay);
    b.whenFinished(relay);
    co_return co_await first;
}

// A completion that fails with `error` as soon as `signal` finishes, whatever its outcome.
template <typename T, typename S>
SharedCompletion<T> failWhen(SharedCompletion<S> signal, std::exception_ptr error) {
    SharedCompletion<T> failed;
    signal.whenFinished(
        [failed, error](const SharedCompletion<S>&) mutable { failed.fail(error); });
    return failed;
}

} // namespace telvora
