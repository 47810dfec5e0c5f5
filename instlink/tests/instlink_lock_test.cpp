// Locks between the sessions of one process: scripts of steps over two
// sessions of one socket resource (and sessions opened with a lock), each
// step with the status it must answer.
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "peer.h"

namespace {

enum class Op {
    LockExclusive,  // viLock(VI_EXCLUSIVE_LOCK, timeoutMs)
    LockShared,     // viLock(VI_SHARED_LOCK, timeoutMs, key); key "=A": the key session A was granted last
    Unlock,
    Write,  // viWrite of one line
    Clear,
    SetTimeout,  // viSetAttribute(VI_ATTR_TMO_VALUE)
    ReadStb,     // viReadSTB (the session speaks the 488.2 strings; the peer never answers)
    LockState,   // viGetAttribute(VI_ATTR_RSRC_LOCK_STATE) == value
    OpenWith,    // viOpen of the same resource with access mode `value` as the session named
    Close,
};

struct Step {
    char who;  // 'A', 'B' (opened by the fixture) or 'C', 'D' (OpenWith)
    Op op;
    ViStatus expected;
    uint32_t value = 0;         // time-out, access mode or lock state
    const char* key = nullptr;  // LockShared's requested key
};

struct LockCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

class LockTest : public PeerTest, public ::testing::WithParamInterface<LockCase> {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        m_sessions['A'] = m_vi;
        ASSERT_EQ(viOpen(m_rm, Resource().c_str(), VI_NULL, 1000, &m_sessions['B']), VI_SUCCESS);
        Accept();
        for (char who : {'A', 'B'}) {
            ASSERT_EQ(viSetAttribute(m_sessions[who], VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
            ASSERT_EQ(viSetAttribute(m_sessions[who], VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
        }
    }
    void Accept() {
        m_others.emplace_back();
        ASSERT_EQ(m_listener.Accept(1000, &m_others.back()), platform::NetStatus::Ok);
    }

    ViStatus Run(const Step& step) {
        ViSession& vi = m_sessions[step.who];
        ViUInt32 n = 0;
        switch (step.op) {
            case Op::LockExclusive:
                return viLock(vi, VI_EXCLUSIVE_LOCK, step.value, nullptr, nullptr);
            case Op::LockShared: {
                char granted[VI_KEY_BUFLEN] = "";
                const char* key = step.key && std::strcmp(step.key, "=A") == 0 ? m_keyOfA.c_str() : step.key;
                const ViStatus status = viLock(vi, VI_SHARED_LOCK, step.value, key, granted);
                if (status >= 0) {
                    EXPECT_GT(std::strlen(granted), 0u);
                    if (key && *key) {
                        EXPECT_STREQ(granted, key);
                    }
                    if (step.who == 'A') m_keyOfA = granted;
                }
                return status;
            }
            case Op::Unlock:
                return viUnlock(vi);
            case Op::Write:
                return viWrite(vi, reinterpret_cast<ViConstBuf>("x\n"), 2, &n);
            case Op::Clear:
                return viClear(vi);
            case Op::SetTimeout:
                return viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100);
            case Op::ReadStb: {
                ViUInt16 statusByte = 0;
                return viReadSTB(vi, &statusByte);
            }
            case Op::LockState: {
                ViAccessMode state = 0xEEEE;
                const ViStatus status = viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &state);
                EXPECT_EQ(state, step.value);
                return status;
            }
            case Op::OpenWith: {
                const ViStatus status = viOpen(m_rm, Resource().c_str(), step.value, 0, &vi);
                if (status >= 0) Accept();
                return status;
            }
            case Op::Close:
                return viClose(vi);
        }
        return VI_ERROR_SYSTEM_ERROR;
    }

    std::map<char, ViSession> m_sessions;
    std::vector<platform::TcpConnection> m_others;
    std::string m_keyOfA;
};

TEST_P(LockTest, Script) {
    int i = 0;
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(Run(step), step.expected) << "step " << i << " of session " << step.who << std::hex;
        ++i;
    }
}

constexpr ViStatus kLocked = VI_ERROR_RSRC_LOCKED;
const std::string kLongKey(VI_KEY_BUFLEN, 'k');  // one longer than a key buffer holds

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, LockTest,
    ::testing::Values(
        LockCase{"exclusive_refuses_the_other_session", {
            {'A', Op::LockExclusive, VI_SUCCESS},
            {'B', Op::Write, kLocked}, {'B', Op::Clear, kLocked}, {'B', Op::SetTimeout, kLocked},
            {'B', Op::ReadStb, kLocked},
            {'B', Op::LockState, VI_SUCCESS, VI_EXCLUSIVE_LOCK},  // reading attributes is allowed
            {'B', Op::LockExclusive, VI_ERROR_TMO, 0}, {'B', Op::LockShared, VI_ERROR_TMO, 20},
            {'B', Op::Unlock, VI_ERROR_SESN_NLOCKED},
            {'A', Op::Write, VI_SUCCESS}, {'A', Op::SetTimeout, VI_SUCCESS},
            {'A', Op::Unlock, VI_SUCCESS},
            {'B', Op::Write, VI_SUCCESS}, {'B', Op::LockState, VI_SUCCESS, VI_NO_LOCK}}},
        LockCase{"exclusive_locks_nest", {
            {'A', Op::LockExclusive, VI_SUCCESS}, {'A', Op::LockExclusive, VI_SUCCESS_NESTED_EXCLUSIVE},
            {'A', Op::Unlock, VI_SUCCESS_NESTED_EXCLUSIVE},
            {'B', Op::Write, kLocked},
            {'A', Op::Unlock, VI_SUCCESS}, {'A', Op::Unlock, VI_ERROR_SESN_NLOCKED},
            {'B', Op::Write, VI_SUCCESS}}},
        LockCase{"shared_lock_admits_who_knows_the_key", {
            {'A', Op::LockShared, VI_SUCCESS, 0, "bench-7"},
            {'B', Op::Write, kLocked}, {'B', Op::LockState, VI_SUCCESS, VI_SHARED_LOCK},
            {'B', Op::LockShared, VI_ERROR_TMO, 0, "other"},
            {'B', Op::LockShared, VI_SUCCESS, 0, "bench-7"},
            {'B', Op::Write, VI_SUCCESS}, {'A', Op::Write, VI_SUCCESS},
            {'A', Op::LockExclusive, VI_ERROR_TMO, 0},  // B holds the shared lock too
            {'B', Op::Unlock, VI_SUCCESS},
            {'A', Op::LockExclusive, VI_SUCCESS},  // over its own shared lock
            {'A', Op::LockState, VI_SUCCESS, VI_EXCLUSIVE_LOCK},
            {'A', Op::Unlock, VI_SUCCESS_NESTED_SHARED},
            {'A', Op::LockShared, VI_SUCCESS_NESTED_SHARED, 0, nullptr},
            {'A', Op::Unlock, VI_SUCCESS_NESTED_SHARED}, {'A', Op::Unlock, VI_SUCCESS},
            {'B', Op::LockState, VI_SUCCESS, VI_NO_LOCK}, {'B', Op::Write, VI_SUCCESS}}},
        LockCase{"a_generated_key_is_handed_out", {
            {'A', Op::LockShared, VI_SUCCESS, 0, nullptr},
            {'B', Op::LockShared, VI_ERROR_TMO, 0, nullptr},  // no key: cannot join
            {'B', Op::LockShared, VI_SUCCESS, 0, "=A"},
            {'B', Op::Write, VI_SUCCESS}}},
        LockCase{"closing_releases_the_locks", {
            {'A', Op::LockExclusive, VI_SUCCESS}, {'A', Op::LockExclusive, VI_SUCCESS_NESTED_EXCLUSIVE},
            {'B', Op::Write, kLocked},
            {'A', Op::Close, VI_SUCCESS},
            {'B', Op::Write, VI_SUCCESS}, {'B', Op::LockExclusive, VI_SUCCESS}}},
        LockCase{"locks_asked_for_at_open", {
            {'C', Op::OpenWith, VI_SUCCESS, VI_EXCLUSIVE_LOCK},
            {'D', Op::OpenWith, kLocked, VI_EXCLUSIVE_LOCK},
            {'D', Op::OpenWith, kLocked, VI_SHARED_LOCK},
            {'A', Op::Write, kLocked}, {'C', Op::Write, VI_SUCCESS},
            {'C', Op::Close, VI_SUCCESS},
            {'C', Op::OpenWith, VI_SUCCESS, VI_SHARED_LOCK},
            // A shared lock taken at open has a key of its own: another open cannot join it.
            {'D', Op::OpenWith, kLocked, VI_SHARED_LOCK | VI_LOAD_CONFIG},
            {'D', Op::OpenWith, VI_SUCCESS, VI_LOAD_CONFIG},
            {'D', Op::Write, kLocked},
            {'A', Op::Write, kLocked}}},
        LockCase{"bad_arguments", {
            {'A', Op::OpenWith, VI_ERROR_INV_ACC_MODE, VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK},
            {'A', Op::OpenWith, VI_ERROR_INV_ACC_MODE, 8},
            {'B', Op::LockShared, VI_ERROR_INV_ACCESS_KEY, 0, kLongKey.c_str()},
            {'B', Op::LockState, VI_SUCCESS, VI_NO_LOCK}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

using ExtensionLockTest = LockTest;

TEST_F(ExtensionLockTest, ExtensionSessionsLockAsSocketSessionsDo) {
    ASSERT_EQ(instlinkRegisterExtension("::RELAY", "libinstlink_echo_ext.so"), VI_SUCCESS);
    ViSession first = 0, second = 0;
    ASSERT_EQ(viOpen(m_rm, Resource("::RELAY").c_str(), VI_NULL, 0, &first), VI_SUCCESS);
    Accept();
    ASSERT_EQ(viOpen(m_rm, Resource("::RELAY").c_str(), VI_NULL, 0, &second), VI_SUCCESS);
    Accept();
    ASSERT_EQ(viLock(first, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(second, reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viWrite(first, reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_SUCCESS);
    ViAccessMode state = 0;
    EXPECT_EQ(viGetAttribute(second, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    EXPECT_EQ(state, VI_EXCLUSIVE_LOCK);
    // Refused before the extension is asked: nothing connects.
    ViSession third = 0;
    EXPECT_EQ(viOpen(m_rm, Resource("::RELAY").c_str(), VI_EXCLUSIVE_LOCK, 0, &third), VI_ERROR_RSRC_LOCKED);
    // The bare socket is a resource of its own.
    EXPECT_EQ(viWrite(m_sessions['A'], reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_SUCCESS);
    EXPECT_EQ(viUnlock(first), VI_SUCCESS);
    EXPECT_EQ(viWrite(second, reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_SUCCESS);
}

TEST_F(ExtensionLockTest, ExtensionsShareTheResourceTheyOpenWithALock) {
    // Two suffixes of one extension, as "::NFM" and "::SAM" are: each session
    // opens the bare socket for its client with an exclusive lock.
    ASSERT_EQ(instlinkRegisterExtension("::RELAY", "libinstlink_echo_ext.so"), VI_SUCCESS);
    ASSERT_EQ(instlinkRegisterExtension("::RELAYB", "libinstlink_echo_ext.so"), VI_SUCCESS);
    ViSession first = 0, second = 0;
    ASSERT_EQ(viOpen(m_rm, Resource("::RELAY").c_str(), VI_EXCLUSIVE_LOCK, 0, &first), VI_SUCCESS);
    Accept();
    ASSERT_EQ(viOpen(m_rm, Resource("::RELAYB").c_str(), VI_EXCLUSIVE_LOCK, 0, &second), VI_SUCCESS);
    Accept();
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(first, reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_SUCCESS);
    EXPECT_EQ(viWrite(second, reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_SUCCESS);
    // A client's own session to the socket is kept away while they hold it.
    EXPECT_EQ(viWrite(m_sessions['A'], reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_ERROR_RSRC_LOCKED);
    ViAccessMode state = 0;
    EXPECT_EQ(viGetAttribute(m_sessions['A'], VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    EXPECT_EQ(state, VI_SHARED_LOCK);
    // An extension session that asked for no lock is one of them all the same.
    ViSession third = 0;
    ASSERT_EQ(instlinkRegisterExtension("::RELAYC", "libinstlink_echo_ext.so"), VI_SUCCESS);
    ASSERT_EQ(viOpen(m_rm, Resource("::RELAYC").c_str(), VI_NULL, 0, &third), VI_SUCCESS);
    Accept();
    EXPECT_EQ(viWrite(third, reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_SUCCESS);
    EXPECT_EQ(viClose(third), VI_SUCCESS);
    EXPECT_EQ(viClose(first), VI_SUCCESS);
    EXPECT_EQ(viClose(second), VI_SUCCESS);
    EXPECT_EQ(viWrite(m_sessions['A'], reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_SUCCESS);
}

using LockWaitTest = LockTest;

TEST_F(LockWaitTest, ALockWaitsForTheHolderToLetGo) {
    const ViSession a = m_sessions['A'], b = m_sessions['B'];
    EXPECT_EQ(viLock(a, 3, 0, nullptr, nullptr), VI_ERROR_INV_LOCK_TYPE);
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    std::atomic<ViStatus> waited{VI_ERROR_SYSTEM_ERROR};
    // B's lock is granted whether it starts waiting before A lets go or after.
    std::thread waiter([&] { waited = viLock(b, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, nullptr, nullptr); });
    ASSERT_EQ(viUnlock(a), VI_SUCCESS);
    waiter.join();
    EXPECT_EQ(waited.load(), VI_SUCCESS);
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(a, reinterpret_cast<ViConstBuf>("x\n"), 2, &n), VI_ERROR_RSRC_LOCKED);
}

TEST_F(LockWaitTest, ClosingASessionEndsItsOwnWaitingLock) {
    const ViSession a = m_sessions['A'], b = m_sessions['B'];
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    std::atomic<ViStatus> waited{VI_ERROR_SYSTEM_ERROR};
    std::thread waiter([&] { waited = viLock(b, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, nullptr, nullptr); });
    // Closed while waiting, or before the wait began: either way the lock
    // is not granted and the waiter returns (a wait left hanging fails the test).
    ASSERT_EQ(viClose(b), VI_SUCCESS);
    waiter.join();
    EXPECT_EQ(waited.load(), VI_ERROR_INV_OBJECT);
    ViAccessMode state = 0;
    ASSERT_EQ(viGetAttribute(a, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    EXPECT_EQ(state, VI_EXCLUSIVE_LOCK);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
}

}  // namespace
