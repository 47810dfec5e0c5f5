// A receiver in memory behind instlink's function table, for the fuzz target
// and the relay's throughput benchmark: the relay session calls it exactly as
// it calls instlink, and it answers from bytes queued in advance, at once and
// without a network. One peer per process, used from one thread at a time
// (the relay's processing thread included, which runs while the client's
// thread waits).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "instlink/visa_api.h"
#include "instlink/visa_types.h"

namespace relay::testing {

class CMemoryPeer {
public:
    static CMemoryPeer& Instance() {
        static CMemoryPeer* peer = new CMemoryPeer;
        return *peer;
    }

    // Called with every request written to the peer (whole writes); it may
    // queue the answer.
    std::function<void(const uint8_t* bytes, std::size_t length)> onWrite;

    void Queue(const uint8_t* bytes, std::size_t length) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_at == m_input.size()) {
            m_input.clear();
            m_at = 0;
        }
        m_input.insert(m_input.end(), bytes, bytes + length);
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input.clear();
        m_at = 0;
        m_written = 0;
    }
    std::size_t Written() const { return m_written; }

    const instlink::VisaFunctions& Functions() const { return m_functions; }

private:
    CMemoryPeer() {
        m_functions.openDefaultRM = [](ViPSession rm) -> ViStatus {
            *rm = 1;
            return VI_SUCCESS;
        };
        m_functions.open = [](ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViPSession vi) -> ViStatus {
            *vi = 2;
            return VI_SUCCESS;
        };
        m_functions.close = [](ViObject) -> ViStatus { return VI_SUCCESS; };
        m_functions.read = [](ViSession, ViBuf buffer, ViUInt32 count, ViPUInt32 retCount) -> ViStatus {
            return Instance().Read(buffer, count, retCount);
        };
        m_functions.write = [](ViSession, ViConstBuf buffer, ViUInt32 count, ViPUInt32 retCount) -> ViStatus {
            CMemoryPeer& peer = Instance();
            peer.m_written += count;
            if (retCount) *retCount = count;
            if (peer.onWrite) peer.onWrite(buffer, count);
            return VI_SUCCESS;
        };
        m_functions.clear = [](ViSession) -> ViStatus {
            CMemoryPeer& peer = Instance();
            std::lock_guard<std::mutex> lock(peer.m_mutex);
            peer.m_input.clear();
            peer.m_at = 0;
            return VI_SUCCESS;
        };
        m_functions.setAttribute = [](ViObject, ViAttr, ViAttrState) -> ViStatus { return VI_SUCCESS; };
        m_functions.getAttribute = [](ViObject, ViAttr, void* value) -> ViStatus {
            if (value) *static_cast<ViUInt32*>(value) = 2000;
            return VI_SUCCESS;
        };
        m_functions.setBuf = [](ViSession, ViUInt16, ViUInt32) -> ViStatus { return VI_SUCCESS; };
    }

    // As a socket resource reads: the count filled, or what is there with a
    // time-out (at once: nothing more will come).
    ViStatus Read(ViBuf buffer, ViUInt32 count, ViPUInt32 retCount) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t n = std::min<std::size_t>(count, m_input.size() - m_at);
        if (n > 0) std::memcpy(buffer, m_input.data() + m_at, n);
        m_at += n;
        if (retCount) *retCount = static_cast<ViUInt32>(n);
        return n == count ? VI_SUCCESS_MAX_CNT : VI_ERROR_TMO;
    }

    instlink::VisaFunctions m_functions;
    std::mutex m_mutex;
    std::vector<uint8_t> m_input;  // queued answer bytes; those from m_at on are unread
    std::size_t m_at = 0;
    std::size_t m_written = 0;
};

}  // namespace relay::testing
