/*
 * Tests Event and WaitForAny. A table of three-event cases runs with a zero time-out, so only the
 * state before the call counts. Threaded tests cover the time-out, a wake-up sent from another
 * thread, an auto-reset event releasing a single waiter, and the rejection of empty or null lists.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sync.h"

using platform::Event;
using platform::kWaitSignalled;
using platform::kWaitTimeout;
using platform::WaitForAny;

namespace {

// One row of the table, where index is compared only when expected is kWaitSignalled.
struct WaitAnyCase {
    const char* name;
    bool set[3];        // which of the three events are signalled before the wait
    bool autoReset[3];  // kind of each event
    uint32_t expected;
    std::size_t index;  // winner when signalled
    bool stillSet[3];   // state afterwards
};

// This overload makes gtest print the case name in failure messages instead of a dump of the
// struct's bytes.
void PrintTo(const WaitAnyCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitAnyTest : public ::testing::TestWithParam<WaitAnyCase> {};

TEST_P(WaitAnyTest, EarliestSignalledWinsAndOnlyItIsConsumed) {
    const WaitAnyCase& c = GetParam();
    Event a(c.autoReset[0] ? Event::Kind::AutoReset : Event::Kind::ManualReset, c.set[0]);
    Event b(c.autoReset[1] ? Event::Kind::AutoReset : Event::Kind::ManualReset, c.set[1]);
    Event d(c.autoReset[2] ? Event::Kind::AutoReset : Event::Kind::ManualReset, c.set[2]);
    Event* list[] = {&a, &b, &d};
    // 99 is a marker: in a case that times out, index is not checked.
    std::size_t index = 99;
    // With a zero limit, WaitForAny either takes the first signalled event or returns kWaitTimeout
    // without waiting.
    EXPECT_EQ(WaitForAny(list, 0, &index), c.expected);
    if (c.expected == kWaitSignalled) {
        EXPECT_EQ(index, c.index);
    }
    EXPECT_EQ(a.IsSet(), c.stillSet[0]);
    EXPECT_EQ(b.IsSet(), c.stillSet[1]);
    EXPECT_EQ(d.IsSet(), c.stillSet[2]);
}

// In "manual_first_stays", the manual event a wins and stays set, and the auto event b is not
// consumed because the scan stops at a. In "auto_losers_kept", all three events are auto-reset and
// set: a wins at index 0 and is the only one cleared.
INSTANTIATE_TEST_SUITE_P(
    Table, WaitAnyTest,
    ::testing::Values(
        WaitAnyCase{"none", {false, false, false}, {false, true, true}, kWaitTimeout, 0, {false, false, false}},
        WaitAnyCase{
            "manual_first_stays", {true, true, false}, {false, true, true}, kWaitSignalled, 0, {true, true, false}},
        WaitAnyCase{
            "auto_second_consumed", {false, true, true}, {false, true, true}, kWaitSignalled, 1, {false, false, true}},
        WaitAnyCase{
            "auto_last_only", {false, false, true}, {true, true, true}, kWaitSignalled, 2, {false, false, false}},
        WaitAnyCase{
            "auto_losers_kept", {true, true, true}, {true, true, true}, kWaitSignalled, 0, {false, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Event, WaitTimesOutAfterRoughlyItsLimit) {
    Event e(Event::Kind::ManualReset);
    const uint32_t start = platform::TickMs();
    EXPECT_EQ(platform::WaitForEvent(e, 50), kWaitTimeout);
    // The check is 45 rather than 50, which leaves a few milliseconds of slack for the rounding of
    // both clocks.
    EXPECT_GE(platform::ElapsedMs(start), 45u);
}

TEST(Event, SetFromAnotherThreadWakesAnUnlimitedWaitForAny) {
    Event first(Event::Kind::AutoReset), second(Event::Kind::AutoReset);
    Event* list[] = {&first, &second};
    std::thread setter([&] {
        // The sleep gives the waiter time to block first, so the wake-up comes through Set's
        // notify rather than the first scan.
        platform::SleepMs(20);
        second.Set();
    });
    std::size_t index = 0;
    EXPECT_EQ(WaitForAny(list, platform::kInfinite, &index), kWaitSignalled);
    EXPECT_EQ(index, 1u);
    // second is auto-reset, so the wait that won consumed it.
    EXPECT_FALSE(second.IsSet());
    setter.join();
}

TEST(Event, AutoResetReleasesExactlyOneOfTwoWaiters) {
    Event e(Event::Kind::AutoReset);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        // The first waiter to take the single Set clears the event, and the other waiter runs into
        // its 300 ms limit, so woken ends at exactly 1.
        if (platform::WaitForEvent(e, 300) == kWaitSignalled) ++woken;
    };
    std::thread t1(waiter), t2(waiter);
    platform::SleepMs(30);
    e.Set();
    t1.join();
    t2.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(Event, EmptyOrNullListFails) {
    std::size_t index = 0;
    // An empty span fails at once, before the mutex is taken.
    EXPECT_EQ(WaitForAny({}, 0, &index), platform::kWaitFailed);
    Event* list[] = {nullptr};
    EXPECT_EQ(WaitForAny(list, 0, &index), platform::kWaitFailed);
}

}  // namespace
