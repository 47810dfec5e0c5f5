// The session object of vinstr, its process-wide list and the work behind
// the exported VISA calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "SCPI_core/GenericDevice.h"
#include "SCPI_core/MessageRing.h"
#include "SCPI_core/ResponseStream.h"
#include "instlink/visa_types.h"

namespace vinstr {

// One open session: its handle, its device and the two rings. Answers never
// go through its own IResponseStream operations (they do nothing); the
// device writes the output ring.
class CIOBuffer : public IResponseStream {
public:
    CIOBuffer() = default;
    ~CIOBuffer() override;
    CIOBuffer(const CIOBuffer&) = delete;
    CIOBuffer& operator=(const CIOBuffer&) = delete;

    int Write(const void*, std::size_t) override { return 0; }
    int ReportError(int, const char*) override { return 0; }
    int EndMessage() override { return 0; }

    ViStatus WriteInput(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount);
    ViStatus ReadOutput(ViBuf buffer, ViUInt32 count, ViUInt32* retCount);
    // viReadSTB: "*STB?" through the session's own rings, its answer (eight
    // characters "0"/"1", bit 0 first) decoded into the status byte. An
    // answer of the client's still unread in the output ring is not taken
    // for it: VI_ERROR_IO, and nothing is sent. An answer of another form:
    // VI_ERROR_IO.
    ViStatus ReadStatusByte(ViUInt16* statusByte);
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value);
    ViStatus GetAttribute(ViAttr attribute, void* value);
    // Close handshake when asked (or when the receiver is open), then the
    // device's threads are stopped. The session is freed with its last owner.
    void Shutdown(bool unconditionalHandshake);

    ViSession m_handle = 0;  // 0 until the open succeeded
    std::unique_ptr<CGenericDevice> m_device;
    CMessageRing m_output;
    CMessageRing m_input;
};

// The status byte that an "*STB?" answer spells, bit 0 first ("00000100"
// is 32), with an optional termination; false for any other text.
bool DecodeStatusBits(std::string_view answer, char termChar, uint8_t* statusByte);

// Makes the device of a new session over its rings.
using DeviceFactory = std::function<std::unique_ptr<CGenericDevice>(CIOBuffer&)>;

// The session list: opens, closes and lookups from any number of client
// threads. Lookups hand out shared ownership, so a session closed on one
// thread is never freed under a call still running on another.
namespace sessions {

ViStatus Open(const char* resource, ViUInt32 openTimeoutMs, ViSession* handle, const DeviceFactory& factory);
ViStatus Close(ViSession handle);
std::shared_ptr<CIOBuffer> Find(ViSession handle);
// Closes every session still open (library unload).
void CloseAll();
std::size_t Count();

}  // namespace sessions
}  // namespace vinstr
