#include "relay/ThreadDataLoader.h"

#include <cstdio>
#include <exception>

#include "platform/sync.h"
#include "relay/Trace.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadCycleProc";
constexpr char kClassName[] = "CThreadDataLoader";

// The processing thread the calling code runs on, if it is one: own
// transactions look at its stop flag.
thread_local const threading::CThreadObject* t_current = nullptr;

struct SCurrentThread {
    explicit SCurrentThread(const threading::CThreadObject* thread) { t_current = thread; }
    ~SCurrentThread() { t_current = nullptr; }
};

}  // namespace

// The stop flag of the processing thread the caller runs on; false on the
// client's threads.
bool ProcessingStopRequested() {
    return t_current != nullptr && t_current->StopRequested();
}

CThreadDataLoader::~CThreadDataLoader() {
    // The session stops (or abandons) the thread first; on the thread itself
    // (its last owner) this only lets it go.
    Stop(kThreadStopWaitMs);
}

int CThreadDataLoader::StartRun(SRunJob job) {
    if (Running()) return -1;
    Reap();
    m_job = std::move(job);
    m_ended.Reset();
    // The thread keeps this object and the session alive until it ends.
    struct SKeepAlive {
        std::shared_ptr<CThreadDataLoader> loader;
        std::shared_ptr<CSessionSA> session;
    };
    auto keepAlive = std::make_shared<SKeepAlive>(SKeepAlive{shared_from_this(), m_job.session});
    if (Start(std::move(keepAlive)) != 0) {
        m_job = SRunJob{};
        m_ended.Set();
        return -1;
    }
    return 0;
}

bool CThreadDataLoader::WaitEnded(uint32_t timeoutMs) {
    return platform::WaitForEvent(m_ended, timeoutMs) == platform::kWaitSignalled;
}

void CThreadDataLoader::Reap() {
    // The run has returned: the join waits only for the thread's last steps.
    if (!Running()) Stop(platform::kInfinite);
}

void CThreadDataLoader::Run() {
    SRunJob job = std::move(m_job);
    SCurrentThread current(this);
    try {
        TraceLazy(kTag, [] { return std::string("Start"); });
        const ViStatus result = job.session ? job.session->RunEngine(job) : VI_SUCCESS;
        m_result = result;
        TraceLazy(kTag, [&] { return "Done, result = " + std::to_string(result); });
    } catch (const std::exception& e) {
        char text[512];
        std::snprintf(text, sizeof text, "Исключение в потоке модуля \"%s\":\r\n%s", kClassName, e.what());
        platform::MessageBox("Ошибка", text);
    } catch (...) {
        char text[256];
        std::snprintf(text, sizeof text, "Неизвестное исключение потоке модуля \"%s\"", kClassName);
        platform::MessageBox("Ошибка", text);
    }
    // Release what the run held before reporting its end: the session's
    // close may then free it right away.
    job = SRunJob{};
    m_ended.Set();
}

}  // namespace relay
