// CThreadObject's Start and Stop: one thread at a time, a new one once the
// previous has ended, and the exit code of the last.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/event.h"
#include "threading/ThreadObject.h"

namespace {

// Runs until stopped, or returns (or throws) when `release` is set.
class CProbeThread : public threading::CThreadObject {
public:
    void Run() override {
        ++runs;
        running.Set();
        platform::Event* const waits[] = {&StopEvent(), &release};
        platform::WaitForAny(waits, platform::kInfinite, nullptr);
        if (fail) throw 1;
    }
    platform::Event running{platform::Event::Kind::AutoReset};
    platform::Event release{platform::Event::Kind::ManualReset};
    std::atomic<int> runs{0};
    std::atomic<bool> fail{false};
};

// How the first thread ends before the second Start.
enum class EEnd { StillRunning, Stopped, Returned, Threw };

struct SStartRow {
    const char* name;
    EEnd end;
    int secondStart;    // what the second Start returns
    uint32_t exitCode;  // of the first thread, once it has ended
};

void PrintTo(const SStartRow& r, std::ostream* os) {
    *os << r.name;
}

class ThreadStartTest : public ::testing::TestWithParam<SStartRow> {};

TEST_P(ThreadStartTest, OneThreadAtATime) {
    const SStartRow& r = GetParam();
    CProbeThread t;
    ASSERT_EQ(t.Start(), 0);
    ASSERT_EQ(platform::WaitForEvent(t.running, 5000), platform::kWaitSignalled);
    t.fail = r.end == EEnd::Threw;
    switch (r.end) {
        case EEnd::StillRunning:
            break;
        case EEnd::Stopped:
            ASSERT_EQ(t.Stop(5000), 0u);
            break;
        case EEnd::Returned:
        case EEnd::Threw:
            t.release.Set();
            // Stop only waits here: the thread returns by itself.
            ASSERT_EQ(t.Stop(5000), 0u);
            EXPECT_EQ(t.ExitCode(), r.exitCode);
            t.release.Reset();
            t.fail = false;
            break;
    }
    EXPECT_EQ(t.Start(), r.secondStart);
    if (r.secondStart == 0) {
        // A new thread, which does not see the previous stop request.
        ASSERT_EQ(platform::WaitForEvent(t.running, 5000), platform::kWaitSignalled);
        EXPECT_FALSE(t.StopRequested());
        EXPECT_EQ(t.runs.load(), 2);
    } else {
        EXPECT_EQ(t.runs.load(), 1);  // the running thread is left as it was
        EXPECT_FALSE(t.StopRequested());
    }
    EXPECT_EQ(t.Stop(5000), 0u);
    EXPECT_FALSE(t.Abandoned());
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreadStartTest,
                         ::testing::Values(SStartRow{"whileRunning", EEnd::StillRunning, -1, 0},
                                           SStartRow{"afterStop", EEnd::Stopped, 0, 0},
                                           SStartRow{"afterReturn", EEnd::Returned, 0, 0},
                                           SStartRow{"afterException", EEnd::Threw, 0, 0xFFFFFFFFu}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
