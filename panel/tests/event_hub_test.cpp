// The panel's event streams: what a page that opens late, one that keeps up
// and one that falls behind receive, and the end of every stream at close.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "panel/EventHub.h"

namespace {

using panel::CEventHub;
using panel::SEvent;

// Flattens events into "name=data" strings, so one EXPECT_EQ compares a whole ordered sequence and
// a failure prints it readably.
std::vector<std::string> Names(const std::vector<SEvent>& events) {
    std::vector<std::string> names;
    for (const SEvent& e : events) names.push_back(e.name + "=" + e.data);
    return names;
}

// A page that subscribes after five publishes gets one event per name, each holding its latest
// data: trace gives b and settings gives s2. The events arrive in the order hello, trace,
// settings.
TEST(EventHub, ALatePageGetsTheNewestOfEachKindInOrder) {
    CEventHub hub;
    hub.Publish("hello", "1");
    hub.Publish("trace", "a");
    hub.Publish("settings", "s1");
    hub.Publish("trace", "b");
    hub.Publish("settings", "s2");
    const int id = hub.Subscribe();
    std::vector<SEvent> events;
    // Take returns true while the stream goes on. A time-out of 0 makes it return at once with
    // whatever is queued.
    ASSERT_TRUE(hub.Take(id, &events, 0));
    EXPECT_EQ(Names(events), (std::vector<std::string>{"hello=1", "trace=b", "settings=s2"}));
}

TEST(EventHub, APageThatKeepsUpGetsEveryEvent) {
    CEventHub hub;
    const int id = hub.Subscribe();
    std::vector<SEvent> events;
    // An empty result with true is not the end of the stream. Only a false return ends it.
    ASSERT_TRUE(hub.Take(id, &events, 0));  // nothing yet
    EXPECT_TRUE(events.empty());
    for (const char* data : {"1", "2", "3"}) {
        hub.Publish("trace", data);
        events.clear();
        ASSERT_TRUE(hub.Take(id, &events, 0));
        EXPECT_EQ(Names(events), (std::vector<std::string>{std::string("trace=") + data}));
    }
}

// Several traces queued between takes collapse to the newest (trace=3). It comes last because it
// was published after settings, while errors and settings each arrive once, in publish order.
TEST(EventHub, APageBehindGetsOnlyTheNewestTraceButEveryOtherEvent) {
    CEventHub hub;
    const int id = hub.Subscribe();
    std::vector<SEvent> events;
    ASSERT_TRUE(hub.Take(id, &events, 0));
    hub.Publish("trace", "1");
    hub.Publish("errors", "e1");
    hub.Publish("trace", "2");
    hub.Publish("settings", "s");
    hub.Publish("trace", "3");
    events.clear();
    ASSERT_TRUE(hub.Take(id, &events, 0));
    EXPECT_EQ(Names(events), (std::vector<std::string>{"errors=e1", "settings=s", "trace=3"}));
}

TEST(EventHub, APageBeyondTheKeptEventsGetsTheNewestOfEachKind) {
    CEventHub hub;
    const int id = hub.Subscribe();
    std::vector<SEvent> events;
    ASSERT_TRUE(hub.Take(id, &events, 0));
    hub.Publish("settings", "s");
    // 200 traces go past what the hub keeps. Even so, the settings published before them still
    // reaches the page, and the traces still collapse to trace=199.
    for (int i = 0; i < 200; ++i) hub.Publish("trace", std::to_string(i));
    events.clear();
    ASSERT_TRUE(hub.Take(id, &events, 0));
    EXPECT_EQ(Names(events), (std::vector<std::string>{"settings=s", "trace=199"}));
}

TEST(EventHub, CloseWakesAWaitingStreamWhichSendsTheLastEventAndEnds) {
    CEventHub hub;
    const int id = hub.Subscribe();
    std::vector<SEvent> first;
    ASSERT_TRUE(hub.Take(id, &first, 0));
    std::vector<std::string> received;
    bool ended = false;
    std::thread stream([&] {
        // As the server's stream: take until the hub says the stream is over.
        for (;;) {
            std::vector<SEvent> events;
            // This Take waits up to a minute for events. A false return is the only way out of the
            // loop, and it comes from Close.
            if (!hub.Take(id, &events, 60000)) break;
            for (const std::string& n : Names(events)) received.push_back(n);
        }
        ended = true;
    });
    // Published before Close, so the waiting Take wakes with closed=bye, and the next Take reports
    // the stream's end.
    hub.Publish("closed", "bye");
    hub.Close();
    hub.WaitEnded(60000);  // returns once the stream has ended, not after a minute
    stream.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(received, (std::vector<std::string>{"closed=bye"}));
    hub.Publish("trace", "late");  // nothing is published after close
    const int late = hub.Subscribe();
    std::vector<SEvent> events;
    // A page that subscribes after Close still gets the final event, and its first Take still
    // returns true.
    ASSERT_TRUE(hub.Take(late, &events, 0));
    EXPECT_EQ(Names(events), (std::vector<std::string>{"closed=bye"}));
}

}  // namespace
