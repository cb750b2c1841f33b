#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace telvora {

// Runs a blocking call (file system, printing service, PDF rendering) on Qt's thread pool and
// resumes the awaiting coroutine on the event loop with its result; an exception thrown by the
// call is rethrown to the awaiter unchanged.
//
// Inside a coroutine, start it as a named task and await that (`auto t = runBlocking(f);
// co_await std::move(t);`): GCC 12 destroys a lambda temporary written inside a co_await
// expression twice.
template <typename Fn> auto runBlocking(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using Result = std::invoke_result_t<Fn>;
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };
    auto future = QtConcurrent::run([fn = std::move(fn)]() mutable -> Outcome {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                fn();
                outcome.value = true;
            } else {
                outcome.value.emplace(fn());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    // Awaited as a plain future and then taken, so that the result is moved to the awaiter:
    // awaiting the typed future copies its result, a whole page's pixels for a rendering.
    co_await QFuture<void>(future);
    Outcome outcome = future.takeResult();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

} // namespace telvora
