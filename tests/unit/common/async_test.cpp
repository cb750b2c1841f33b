/*
 * Checks the two building blocks for asynchronous work: SharedCompletion, one result that many
 * coroutines can await, and runBlocking, which does work on another thread and brings back its
 * value or exception. The await helper runs each task to its end, so awaiters resume at points the
 * test controls.
 */
#include "common/blocking.h"
#include "common/shared_completion.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace telvora {
namespace {

using test::await;

// The completion is taken by value so that the suspended coroutine holds its own handle to the
// shared state. The vector is a reference and must outlive the task.
QCoro::Task<int> waitFor(SharedCompletion<int> c, std::vector<int>& order, int tag) {
    const int v = co_await c;
    order.push_back(tag);
    co_return v;
}

TEST(SharedCompletion, EveryAwaiterEarlyOrLateGetsTheSameValue) {
    SharedCompletion<int> c;
    std::vector<int> order;
    auto a = waitFor(c, order, 1);
    auto b = waitFor(c, order, 2);
    EXPECT_TRUE(c.succeed(42));
    EXPECT_FALSE(c.succeed(7)) << "finishes once";
    EXPECT_TRUE(order.empty()) << "awaiters resume through the event loop, not inside succeed";
    EXPECT_EQ(await(std::move(a)), 42);
    EXPECT_EQ(await(std::move(b)), 42);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // Awaiting after the completion has finished gives the stored value as well.
    std::vector<int> late;
    EXPECT_EQ(await(waitFor(c, late, 3)), 42);
}

TEST(SharedCompletion, AFailureReachesEveryAwaiter) {
    SharedCompletion<> c;
    auto waiter = [](SharedCompletion<> c) -> QCoro::Task<void> { co_await c; };
    auto first = waiter(c);
    c.fail(std::make_exception_ptr(std::runtime_error("gone")));
    // A failure finishes the completion too, so a later success is turned down.
    EXPECT_FALSE(c.succeed());
    EXPECT_THROW(await(std::move(first)), std::runtime_error);
    EXPECT_THROW(await(waiter(c)), std::runtime_error);
    EXPECT_NO_THROW(await(waiter(SharedCompletion<>::done())));
}

TEST(RunBlocking, RunsOffTheLoopAndReturnsOrRethrows) {
    const auto loopThread = std::this_thread::get_id();
    auto work = runBlocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(await(std::move(work)), loopThread);
    auto failing = runBlocking([]() -> int { throw std::invalid_argument("bad"); });
    EXPECT_THROW(await(std::move(failing)), std::invalid_argument);
}

// Counts the copies made of it; a rendered page is handed over like this, and a copy of its
// pixels is megabytes more on the event loop.
struct CopyCounted {
    // The counter is shared by all copies, so a copy made and destroyed along the way still shows
    // in the final result.
    std::shared_ptr<std::atomic<int>> copies = std::make_shared<std::atomic<int>>(0);

    CopyCounted() = default;
    CopyCounted(const CopyCounted& other) : copies(other.copies) { ++*copies; }
    CopyCounted(CopyCounted&&) noexcept = default;
    CopyCounted& operator=(const CopyCounted& other) {
        copies = other.copies;
        ++*copies;
        return *this;
    }
    // Moving passes the counter on without raising it.
    CopyCounted& operator=(CopyCounted&&) noexcept = default;
};

TEST(RunBlocking, HandsItsResultOverWithoutCopyingIt) {
    auto work = runBlocking([] { return CopyCounted(); });
    const CopyCounted result = await(std::move(work));
    // Any copy between the worker's return and this variable would make the count at least 1.
    EXPECT_EQ(*result.copies, 0);
}

} // namespace
} // namespace telvora
