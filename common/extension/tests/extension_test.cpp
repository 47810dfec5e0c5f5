// The kit of the extension libraries: the session table under concurrent
// opens and closes, the export gate and unload guard, and the list of VISA
// names against the export lists the build checks each library with.
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "extension/ExportGate.h"
#include "extension/SessionTable.h"
#include "extension/VisaNames.h"

namespace {

using namespace extension;

// The least a table entry needs: CSessionTable reads and writes only m_handle, which Insert sets.
struct SSession {
    ViSession m_handle = 0;
};

TEST(SessionTable, HandlesAreUniqueNonZeroAndFindTheirSession) {
    CSessionTable<SSession> table;
    std::vector<std::shared_ptr<SSession>> opened;
    std::set<ViSession> handles;
    // Handles are random draws, so uniqueness is checked afterwards: a clash that Insert let
    // through would leave the set smaller than the 64 sessions.
    for (int i = 0; i < 64; ++i) {
        auto session = std::make_shared<SSession>();
        const ViSession handle = table.Insert(session);
        EXPECT_NE(handle, VI_NULL);
        EXPECT_EQ(session->m_handle, handle);
        handles.insert(handle);
        opened.push_back(session);
    }
    EXPECT_EQ(handles.size(), opened.size());
    EXPECT_EQ(table.Count(), opened.size());
    // Find must hand back the very shared_ptr that was inserted, compared by the object it points
    // to.
    for (const auto& session : opened) EXPECT_EQ(table.Find(session->m_handle), session);
}

TEST(SessionTable, RemovedHandleIsUnknownAndTakeAllKeepsOpenOrder) {
    CSessionTable<SSession> table;
    std::vector<std::shared_ptr<SSession>> opened(4);
    for (auto& session : opened) {
        session = std::make_shared<SSession>();
        table.Insert(session);
    }
    // Taking out the second of four leaves a gap in the middle, so the later TakeAll shows the
    // order of the rest.
    const ViSession gone = opened[1]->m_handle;
    EXPECT_EQ(table.Remove(gone), opened[1]);
    // A handle already removed is unknown, so a second close gets null instead of the session
    // again.
    EXPECT_EQ(table.Remove(gone), nullptr);
    EXPECT_EQ(table.Find(gone), nullptr);
    const auto taken = table.TakeAll();
    EXPECT_EQ(taken, (std::vector<std::shared_ptr<SSession>>{opened[0], opened[2], opened[3]}));
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.Find(opened[0]->m_handle), nullptr);
}

// Opens and closes on several threads at once: every close finds its own
// session, and nothing is left behind.
TEST(SessionTable, ConcurrentOpensAndClosesLoseNothing) {
    CSessionTable<SSession> table;
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<int> misses(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto session = std::make_shared<SSession>();
                const ViSession handle = table.Insert(session);
                // Another thread's Insert or Remove may run between these calls, yet a unique
                // handle must still lead back to this thread's own session.
                if (table.Find(handle) != session) ++misses[t];
                if (table.Remove(handle) != session) ++misses[t];
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(misses, std::vector<int>(kThreads, 0));
    EXPECT_EQ(table.Count(), 0u);
}

// A row's body is a captureless lambda turned into a plain function pointer; `closed` says whether
// the gate is closed before Export runs it.
struct SGateRow {
    const char* name;
    bool closed;
    ViStatus (*body)();
    ViStatus expected;
};

const SGateRow kGateRows[] = {
    {"OpenPassesTheStatus", false, [] { return static_cast<ViStatus>(VI_SUCCESS_TERM_CHAR); }, VI_SUCCESS_TERM_CHAR},
    {"OpenTurnsExhaustedMemoryIntoAStatus", false, []() -> ViStatus { throw std::bad_alloc(); }, VI_ERROR_ALLOC},
    {"OpenTurnsABugIntoAStatus", false, []() -> ViStatus { throw std::logic_error("bug"); }, VI_ERROR_SYSTEM_ERROR},
    {"ClosedRefusesWithoutRunning", true, []() -> ViStatus { throw std::logic_error("ran"); }, VI_ERROR_INV_OBJECT},
};

class ExportGate : public ::testing::TestWithParam<SGateRow> {};

TEST_P(ExportGate, GivesTheStatus) {
    CExportGate gate;
    if (GetParam().closed) gate.Close();
    EXPECT_EQ(gate.Export(GetParam().body), GetParam().expected);
}

// The rows' names become the test names, so each must be unique and made only of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, ExportGate, ::testing::ValuesIn(kGateRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The guard closes the sessions first and only then the gate, so the closes
// it makes may still use the library.
int g_constructed = 0;
// Globals, because CUnloadGuard takes plain function pointers, and lambdas without captures can
// reach outside state only this way.
bool g_gateOpenDuringClose = false;
CExportGate* g_gate = nullptr;

TEST(UnloadGuard, ClosesEverySessionThenTheGate) {
    CExportGate gate;
    g_gate = &gate;
    g_constructed = 0;
    {
        // The inner scope ends the guard's life here, so its destructor runs closeAll and then
        // Close before the checks below.
        CUnloadGuard guard(
            gate, [] { ++g_constructed; }, [] { g_gateOpenDuringClose = !g_gate->Closed(); });
        EXPECT_EQ(g_constructed, 1);
        EXPECT_FALSE(gate.Closed());
    }
    EXPECT_TRUE(g_gateOpenDuringClose);
    EXPECT_TRUE(gate.Closed());
    // Once unloaded, the gate refuses even a body that would have succeeded.
    EXPECT_EQ(gate.Export([] { return static_cast<ViStatus>(VI_SUCCESS); }), VI_ERROR_INV_OBJECT);
}

// The names scripts/exports.toml gives the whole standard set, as the
// exports check reads them: the strings between "visa_extension = [" and "]".
std::vector<std::string> ListedInExportsToml() {
    std::ifstream file(EXPORTS_TOML);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const std::size_t begin = all.find("visa_extension = [");
    // The list ends at the first ']' after its opening, so no listed name may contain one.
    const std::size_t end = all.find(']', begin);
    std::vector<std::string> names;
    if (begin == std::string::npos || end == std::string::npos) return names;
    // Each pass takes one quoted name and moves past its closing quote; the next find then lands
    // on the following name's opening quote.
    for (std::size_t open = all.find('"', begin); open < end; open = all.find('"', open)) {
        const std::size_t close = all.find('"', open + 1);
        names.emplace_back(all.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return names;
}

TEST(VisaNames, AreTheSetTheExportsCheckExpects) {
    const std::vector<std::string> listed = ListedInExportsToml();
    // An empty list means the file was not read or holds no such section; the message names the
    // path that was tried.
    ASSERT_FALSE(listed.empty()) << EXPORTS_TOML;
    std::vector<std::string> ours(std::begin(kVisaNames), std::end(kVisaNames));
    // The vectors are compared element by element, so the order must match as well as the names.
    EXPECT_EQ(ours, listed);
}

TEST(VisaNames, StubResultsNameListedFunctionsOnce) {
    constexpr SStubResult kGood[] = {{"viClear", VI_ERROR_INV_OBJECT}, {"viFlush", VI_ERROR_INV_OBJECT}};
    constexpr SStubResult kMisspelt[] = {{"viClaer", VI_ERROR_INV_OBJECT}};
    constexpr SStubResult kTwice[] = {{"viFlush", VI_ERROR_INV_OBJECT}, {"viFlush", VI_ERROR_IO}};
    // These checks run at compile time; SUCCEED only gives the test a runtime result.
    static_assert(ValidStubResults(kGood));
    static_assert(!ValidStubResults(kMisspelt));
    static_assert(!ValidStubResults(kTwice));
    static_assert(StubResult(kGood, "viFlush") == VI_ERROR_INV_OBJECT);
    // viLock has no row in kGood, so its stub falls back to VI_ERROR_NIMPL_OPER.
    static_assert(StubResult(kGood, "viLock") == VI_ERROR_NIMPL_OPER);
    SUCCEED();
}

}  // namespace
