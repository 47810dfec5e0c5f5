// The error queue: first in, first out, bounded as IEEE 488.2 bounds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "SCPI_core/ErrorQueue.h"
#include "SCPI_core/Errors.h"

namespace {

using vinstr::CErrorQueue;
using vinstr::SErrorInfo;
using namespace vinstr::scpi;

std::vector<int> Drain(CErrorQueue& queue) {
    std::vector<int> codes;
    SErrorInfo e;
    while (queue.Pop(&e)) codes.push_back(e.code);
    return codes;
}

TEST(ErrorQueue, KeepsTheOldestAndTurnsTheNewestIntoQueueOverflowWhenFull) {
    CErrorQueue queue;
    for (std::size_t i = 0; i < CErrorQueue::kCapacity - 1; ++i) queue.Push(kUndefinedHeader, nullptr);
    queue.Push(kDataOutOfRange, "last that fits");
    EXPECT_EQ(queue.Count(), CErrorQueue::kCapacity);
    // Full: the newest entry becomes -350, however many more arrive.
    queue.Push(kCommunicationError, nullptr);
    queue.Push(kSystemError, nullptr);
    EXPECT_EQ(queue.Count(), CErrorQueue::kCapacity);
    SErrorInfo first;
    ASSERT_TRUE(queue.Pop(&first));
    EXPECT_EQ(first.code, kUndefinedHeader);
    std::vector<int> rest = Drain(queue);
    ASSERT_EQ(rest.size(), CErrorQueue::kCapacity - 1);
    EXPECT_EQ(rest[rest.size() - 2], kUndefinedHeader);
    EXPECT_EQ(rest.back(), kQueueOverflow);
    // With room again, errors queue as they come.
    queue.Push(kSystemError, "again");
    SErrorInfo e;
    ASSERT_TRUE(queue.Pop(&e));
    EXPECT_EQ(e.code, kSystemError);
    EXPECT_EQ(e.text, "again");
    EXPECT_FALSE(queue.Pop(&e));
}

TEST(ErrorQueue, ClearEmptiesIt) {
    CErrorQueue queue;
    queue.Push(kUndefinedHeader, nullptr);
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_TRUE(Drain(queue).empty());
}

// The worker and the measurement-run thread report at the same time.
TEST(ErrorQueue, TakesErrorsFromSeveralThreads) {
    CErrorQueue queue;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < 20; ++i) queue.Push(100 + t, nullptr);
        });
    for (auto& thread : threads) thread.join();
    const std::vector<int> codes = Drain(queue);
    EXPECT_EQ(codes.size(), 80u);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(std::count(codes.begin(), codes.end(), 100 + t), 20);
}

}  // namespace
