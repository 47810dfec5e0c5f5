/*
 * Tests the rest of the platform layer. It covers wrap-safe tick arithmetic, the recursion and
 * ownership of CriticalSection, starting, waiting on and abandoning a Thread, and loading shared
 * libraries. It also unloads a library repeatedly under the leak checker and runs a loopback TCP
 * exchange with a timed receive, a close and a refused connect. LEAK_CHECKER is 1 only when
 * __SANITIZE_ADDRESS__ is defined, which turns on the final heap check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/dynlib.h"
#include "platform/event.h"
#include "platform/sync.h"
#include "platform/tcp.h"
#include "platform/thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define LEAK_CHECKER 1
#else
#define LEAK_CHECKER 0
#endif

namespace {

TEST(Tick, ElapsedSurvivesTheWrap) {
    // Differences are taken in uint32_t: 10 ms after 0xFFFFFFFA is tick 4.
    const uint32_t before = 0xFFFFFFFAu, after = 4u;
    EXPECT_EQ(static_cast<uint32_t>(after - before), 10u);
    const uint32_t start = platform::TickMs();
    platform::SleepMs(20);
    // The check is 19 rather than 20, which allows for millisecond truncation at both ends.
    EXPECT_GE(platform::ElapsedMs(start), 19u);
}

TEST(CriticalSection, TryEnterFailsWhileAnotherThreadOwnsIt) {
    platform::CriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());  // recursive for its owner
    // This Leave undoes only the recursive TryEnter, so the first Enter still holds the section
    // and the other thread's try must fail.
    cs.Leave();
    bool other = true;
    std::thread t([&] { other = cs.TryEnter(); });
    t.join();
    EXPECT_FALSE(other);
    // The last Leave frees the section, so t2 gets it and has to release it again.
    cs.Leave();
    std::thread t2([&] {
        other = cs.TryEnter();
        if (other) cs.Leave();
    });
    t2.join();
    EXPECT_TRUE(other);
}

TEST(Thread, WaitJoinsAFinishedBodyAndTimesOutOnARunningOne) {
    platform::Thread thread;
    platform::Event release(platform::Event::Kind::ManualReset);
    ASSERT_TRUE(thread.Start([&] { platform::WaitForEvent(release, 5000); }));
    EXPECT_FALSE(thread.Start([] {}));  // one at a time
    // The body blocks on release, so a 20 ms wait times out and the thread stays attached.
    EXPECT_EQ(thread.Wait(20), platform::kWaitTimeout);
    release.Set();
    EXPECT_EQ(thread.Wait(2000), platform::kWaitSignalled);
    // A Wait that succeeds joins the thread and drops its state, which is why Attached is false
    // and the next Start is accepted.
    EXPECT_FALSE(thread.Attached());
    EXPECT_TRUE(thread.Start([] {}));
    EXPECT_EQ(thread.Wait(platform::kInfinite), platform::kWaitSignalled);
}

TEST(Thread, AnAbandonedBodyKeepsWhatItOwns) {
    // Both objects are held by shared_ptr and captured by value, so the detached body can still
    // use them after the Thread is destroyed.
    auto owned = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<platform::Event>(platform::Event::Kind::ManualReset);
    {
        platform::Thread thread;
        ASSERT_TRUE(thread.Start([owned, release] {
            platform::WaitForEvent(*release, 5000);
            owned->store(42);
        }));
        EXPECT_EQ(thread.Wait(10), platform::kWaitTimeout);
    }  // the owner is gone; the body still runs on its own shared state
    release->Set();
    // The test polls up to 200 times 5 ms, which is one second, for the detached body to store 42.
    for (int i = 0; i < 200 && owned->load() != 42; ++i) platform::SleepMs(5);
    EXPECT_EQ(owned->load(), 42);
}

TEST(SharedLibrary, MissingFileAndSymbolAreValues) {
    platform::SharedLibrary library;
    std::string error;
    // A failed load returns false with a message, and Symbol on a library that was never loaded
    // returns null.
    EXPECT_FALSE(library.Load("libdoes-not-exist-here.so", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(library.Symbol("anything"), nullptr);
    ASSERT_TRUE(library.Load("libm.so.6", &error)) << error;
    EXPECT_NE(library.Symbol("cos"), nullptr);
    EXPECT_EQ(library.Symbol("no_such_symbol_here"), nullptr);
}

// A library that is loaded and unloaded again and again by a long-lived
// client leaves nothing behind: under the leak checker, whatever an unloaded
// copy kept on the heap has nothing left pointing at it.
TEST(SharedLibrary, RepeatedLoadAndUnloadLeavesNothingOnTheHeap) {
    for (int cycle = 0; cycle < 3; ++cycle) {
        platform::SharedLibrary library;
        std::string error;
        ASSERT_TRUE(library.Load(UNLOAD_PROBE_PATH, &error)) << error;
        auto probe = reinterpret_cast<int (*)()>(library.Symbol("ProbeEvents"));
        ASSERT_NE(probe, nullptr);
        // Each cycle runs ProbeEvents in a freshly loaded copy of the library, and it must return
        // 1 every time.
        EXPECT_EQ(probe(), 1) << "cycle " << cycle;
        ASSERT_TRUE(library.Unload(&error)) << error;
    }
#if LEAK_CHECKER
    // __lsan_do_recoverable_leak_check returns non-zero when leaks are found, and it does not end
    // the process.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(Tcp, RefusedConnectAndTimedReceive) {
    platform::TcpListener listener;
    std::string error;
    // Port 0 lets the kernel pick a free port, and Port() returns the one chosen.
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0, &error)) << error;
    const uint16_t port = listener.Port();
    platform::TcpConnection client, server;
    ASSERT_EQ(platform::TcpConnection::Connect("127.0.0.1", port, 1000, &client), platform::NetStatus::Ok);
    ASSERT_EQ(listener.Accept(1000, &server), platform::NetStatus::Ok);
    char buffer[8];
    std::size_t got = 0;
    // Nothing has been sent yet, so a 30 ms receive returns Timeout with got left at 0.
    EXPECT_EQ(client.RecvSome(buffer, sizeof buffer, 30, &got), platform::NetStatus::Timeout);
    std::size_t sent = 0;
    EXPECT_EQ(server.SendAll("abc", 3, 1000, &sent), platform::NetStatus::Ok);
    EXPECT_EQ(client.RecvSome(buffer, sizeof buffer, 1000, &got), platform::NetStatus::Ok);
    // All three bytes arrive in one RecvSome call, because the 8-byte buffer has room for them.
    EXPECT_EQ(got, 3u);
    server.Close();
    // Closing the server side makes recv return 0, which RecvSome reports as Closed.
    EXPECT_EQ(client.RecvSome(buffer, sizeof buffer, 1000, &got), platform::NetStatus::Closed);
    listener.Close();
    platform::TcpConnection refused;
    // After the listener closes, nothing accepts on that port, so every address attempt ends in
    // Refused.
    EXPECT_EQ(platform::TcpConnection::Connect("127.0.0.1", port, 1000, &refused), platform::NetStatus::Refused);
}

}  // namespace
