#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>

namespace telvora::test {

// Runs the event loop until the task finishes and returns its result (or rethrows its error).
// A task that does not finish within the limit is a lost wake-up: the test binary stops at once
// rather than hang, since the pending coroutine still refers to the caller's frame.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QEventLoop loop;
    bool finished = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;

    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
        loop.quit();
    };
    auto running = runner();
    if (!finished) {
        QTimer::singleShot(limit, &loop, [] {
            std::fprintf(stderr, "FATAL: an awaited task did not finish within its time limit\n");
            std::_Exit(3);
        });
        loop.exec();
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace telvora::test
