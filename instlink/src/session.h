// The sessions instlink serves: TCP socket resources and sessions handed to
// an extension library. Every operation returns a VISA status.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "instlink/visa_api.h"
#include "instlink/visa_types.h"
#include "platform/dynlib.h"
#include "platform/tcp.h"
#include "src/attributes.h"
#include "src/resource.h"

namespace instlink {

// A viFlush mask: some of the eight buffer bits, never a buffer both to
// flush and to discard.
bool FlushMaskValid(ViUInt16 mask);

class ISession {
public:
    virtual ~ISession() = default;
    virtual ViStatus Read(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) = 0;
    virtual ViStatus Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) = 0;
    virtual ViStatus Clear() = 0;
    virtual ViStatus SetAttribute(ViAttr attribute, ViAttrState value) = 0;
    virtual ViStatus GetAttribute(ViAttr attribute, void* value) = 0;
    virtual ViStatus SetBuf(ViUInt16 mask, ViUInt32 size) = 0;
    // One whole response up to and including the termination character, at
    // most `capacity` bytes (the "%T" read of viQueryf).
    virtual ViStatus ReadResponse(char* buffer, std::size_t capacity, std::size_t* got);
    // The status byte (viReadSTB); VI_ERROR_NSUP_OPER unless the session
    // speaks IEEE 488.2 common commands.
    virtual ViStatus ReadStatusByte(ViUInt16* statusByte);
    // viFlush of a valid mask (FlushMaskValid): VI_ERROR_NSUP_OPER unless
    // the session holds buffers of its own.
    virtual ViStatus Flush(ViUInt16 mask);
    // Ends the session; further calls fail. Called once, by the registry.
    virtual ViStatus Close() = 0;

    // The resource the session was opened with (set once, before the
    // session is handed out; read-only afterwards).
    SocketResource m_resource;
    // The resource's name in the lock table (set with m_resource).
    std::string m_lockKey;
    // The shared-lock key the session holds without asking: that of the
    // extensions' sessions for a session an extension opened, else empty.
    std::string m_knownLockKey;
    // Set when the session is closed: a viLock waiting for it gives up.
    std::atomic<bool> m_gone{false};
};

// "TCPIP::host::port::SOCKET". Reads and writes may run on two threads at
// once; Close() from a third wakes both.
class SocketSession final : public ISession {
public:
    explicit SocketSession(platform::TcpConnection connection);
    ViStatus Read(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) override;
    ViStatus Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) override;
    ViStatus Clear() override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus GetAttribute(ViAttr attribute, void* value) override;
    ViStatus SetBuf(ViUInt16 mask, ViUInt32 size) override;
    ViStatus ReadResponse(char* buffer, std::size_t capacity, std::size_t* got) override;
    // With VI_ATTR_IO_PROT at VI_PROT_4882_STRS: sends "*STB?\n" and reads
    // the answer; with the normal protocol VI_ERROR_NSUP_OPER.
    ViStatus ReadStatusByte(ViUInt16* statusByte) override;
    // The read buffers (VI_READ_BUF, VI_IO_IN_BUF and their _DISCARD forms)
    // are the input instlink holds: discarded; the VI_IO_IN_BUF forms also
    // drop what the system has already received. Writes are never held, so
    // the write buffers are always flushed.
    ViStatus Flush(ViUInt16 mask) override;
    ViStatus Close() override;

    static constexpr uint32_t kDefaultTimeoutMs = 2000;
    // viClear discards input until the peer has sent nothing for this long
    // (bounded by the session's time-out).
    static constexpr uint32_t kClearQuietMs = 100;

private:
    ViStatus ReadUntil(ViBuf buffer, std::size_t count, bool stopAtTermChar, std::size_t* got);
    ViStatus SetPlainAttribute(ViAttr attribute, ViAttrState value);

    platform::TcpConnection m_connection;
    std::mutex m_readMutex;              // guards m_input and m_inputBegin/End
    std::mutex m_writeMutex;             // one writer at a time, so messages never interleave
    std::vector<unsigned char> m_input;  // bytes received and not yet handed out
    std::size_t m_inputBegin = 0;
    std::size_t m_inputEnd = 0;
    std::atomic<uint32_t> m_timeoutMs{kDefaultTimeoutMs};
    std::atomic<uint8_t> m_termChar{'\n'};
    std::atomic<bool> m_termCharEnabled{false};
    AttributeStore m_attributes;  // the plain-valued attributes (src/attributes.h)
};

// A loaded extension library and its VISA exports.
struct Extension {
    std::string fileName;
    platform::SharedLibrary library;
    VisaFunctions functions;
};

// A session served by an extension: every call goes to the extension's
// export of the same name, with the extension's own handle. The termination
// character and its enable are kept here as well, so that they read back in
// the widths VISA gives them (a byte, a ViBoolean) whatever the extension
// answers: an extension may know only VI_ATTR_TERMCHAR, with a 32-bit value.
class ExtensionSession final : public ISession {
public:
    // `instrument`: the extension serves an SCPI instrument, which answers
    // "*STB?" (viReadSTB).
    ExtensionSession(std::shared_ptr<Extension> extension, ViSession handle, bool instrument)
        : m_extension(std::move(extension)), m_handle(handle), m_instrument(instrument) {}
    ViStatus Read(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) override;
    ViStatus Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) override;
    ViStatus Clear() override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus GetAttribute(ViAttr attribute, void* value) override;
    ViStatus SetBuf(ViUInt16 mask, ViUInt32 size) override;
    ViStatus ReadStatusByte(ViUInt16* statusByte) override;
    ViStatus Close() override;

private:
    std::shared_ptr<Extension> m_extension;
    ViSession m_handle;
    bool m_instrument;
    std::atomic<uint8_t> m_termChar{'\n'};
    std::atomic<bool> m_termCharEnabled{false};
};

}  // namespace instlink
