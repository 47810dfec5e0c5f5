// The parts of the VISA surface a general client (PyVISA) calls besides the
// I/O: resource parsing, the find, events, the status byte, the attributes
// of the resource manager and of a session, and the functions instlink has
// no use for.
#include <cstring>

#include "peer.h"
#include "platform/dynlib.h"

namespace {

// A name of VISA's resource grammar, as viParseRsrc(Ex) and viOpen take it.
struct ParseCase {
    // Doubles as the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* resource;
    // Both viParseRsrcEx and viParseRsrc must answer this same status.
    ViStatus expected;              // what the parse answers
    // The output fields that follow are compared only when the parse succeeds, and their defaults
    // describe a board-0 TCPIP socket. A case sets only the fields that differ from these
    // defaults.
    ViUInt16 type = VI_INTF_TCPIP;  // the rest only when it succeeds
    ViUInt16 board = 0;
    const char* rsrcClass = "SOCKET";
    // The "longest" case leaves this null because its 255-character expansion is checked on its
    // own in TheLongestExpandedNameFillsTheBufferExactly.
    const char* expanded = nullptr;  // null: not compared
    // What viOpen answers (with no peer listening); the parse's error when it fails.
    ViStatus open = VI_SUCCESS;
};

// Each case gets its own default resource manager, opened before the case and closed after it.
class ParseTest : public ::testing::TestWithParam<ParseCase> {
protected:
    // The ASSERT in SetUp stops the case before any parse call if no resource manager can be had.
    void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS); }
    void TearDown() override { viClose(m_rm); }
    ViSession m_rm = 0;
};

// Both parse entry points run on the same name. The class, expanded name and alias that are
// checked come only from viParseRsrcEx. The type and board that are checked are what viParseRsrc
// wrote last.
TEST_P(ParseTest, AsViOpenTakesIt) {
    const ParseCase& c = GetParam();
    // 0xEEEE is chosen because many cases expect board 0, so an output left unwritten cannot pass
    // by accident.
    ViUInt16 type = 0xEEEE, board = 0xEEEE;
    // The "x" fill shows that alias is really written, cleared to "", rather than left as it was.
    char rsrcClass[VI_FIND_BUFLEN] = "x", expanded[VI_FIND_BUFLEN] = "x", alias[VI_FIND_BUFLEN] = "x";
    EXPECT_EQ(viParseRsrcEx(m_rm, c.resource, &type, &board, rsrcClass, expanded, alias), c.expected);
    EXPECT_EQ(viParseRsrc(m_rm, c.resource, &type, &board), c.expected);
    if (c.expected == VI_SUCCESS) {
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(board, c.board);
        EXPECT_STREQ(rsrcClass, c.rsrcClass);
        if (c.expanded) {
            EXPECT_STREQ(expanded, c.expanded);
        }
        // No successful case in the table expects an alias back.
        EXPECT_STREQ(alias, "");
    }
    // A well-formed name instlink does not serve is not found; one that
    // breaks the grammar is invalid. Only names that reach no extension and
    // no network are opened here.
    if (c.open != VI_SUCCESS) {
        // viOpen runs only for cases whose open status is an error. The sentinel must survive, so
        // a failed open may not write the session handle.
        ViSession vi = 0xABCD;
        // The call passes VI_NULL as the access mode and 100 as the open time-out.
        EXPECT_EQ(viOpen(m_rm, c.resource, VI_NULL, 100, &vi), c.open);
        EXPECT_EQ(vi, 0xABCDu);
    }
}

// The prefix "TCPIP0::::1::SOCKET::NFM" has 24 characters, so the host is 231 'h's. 231 + 24 = 255
// characters once the board is expanded.
const std::string kLongHost(255 - std::strlen("TCPIP0::::1::SOCKET::NFM"), 'h');
// The board is left out here, so the name itself is 254 characters. The parse inserts "0", which
// makes the expansion 255 characters plus its terminator.
const std::string kLongestName = "TCPIP::" + kLongHost + "::1::SOCKET::NFM";  // expands to 255 characters
// Port "10" adds one character, so the expansion would be 256 characters and the parse rejects the
// name. This case sets no open status, so viOpen is never called with it.
const std::string kTooLongName = "TCPIP::" + kLongHost + "::10::SOCKET::NFM";

// These short names keep the table rows on fewer lines.
constexpr ViStatus kInvalid = VI_ERROR_INV_RSRC_NAME;
constexpr ViStatus kNotFound = VI_ERROR_RSRC_NFOUND;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(
        // Sockets, bare and routed to an extension.
        ParseCase{.name = "meter", .resource = "TCPIP::127.0.0.1::8888::SOCKET::NFM", .expected = VI_SUCCESS,
                  .expanded = "TCPIP0::127.0.0.1::8888::SOCKET::NFM"},
        ParseCase{.name = "analyser_board", .resource = "tcpip2::rx.lab::5025::socket::SAM", .expected = VI_SUCCESS,
                  .board = 2, .expanded = "TCPIP2::rx.lab::5025::SOCKET::SAM"},
        ParseCase{.name = "board_zero", .resource = "TCPIP0::10.1.2.3::1::SOCKET", .expected = VI_SUCCESS,
                  .expanded = "TCPIP0::10.1.2.3::1::SOCKET"},
        ParseCase{.name = "relay", .resource = "TCPIP::h::9::SOCKET::FFTSRV", .expected = VI_SUCCESS,
                  .expanded = "TCPIP0::h::9::SOCKET::FFTSRV"},
        ParseCase{.name = "longest", .resource = kLongestName.c_str(), .expected = VI_SUCCESS},
        // Well-formed names of other classes and interfaces: parsed, not served.
        ParseCase{.name = "tcpip_instr", .resource = "TCPIP::192.168.0.1::INSTR", .expected = VI_SUCCESS,
                  .rsrcClass = "INSTR", .expanded = "TCPIP0::192.168.0.1::inst0::INSTR", .open = kNotFound},
        ParseCase{.name = "tcpip_instr_class_left_out", .resource = "tcpip1::10.0.0.5::hislip0",
                  .expected = VI_SUCCESS, .board = 1, .rsrcClass = "INSTR",
                  .expanded = "TCPIP1::10.0.0.5::hislip0::INSTR", .open = kNotFound},
        ParseCase{.name = "tcpip_port_without_socket", .resource = "TCPIP::127.0.0.1::5025", .expected = VI_SUCCESS,
                  .rsrcClass = "INSTR", .expanded = "TCPIP0::127.0.0.1::5025::INSTR", .open = kNotFound},
        ParseCase{.name = "gpib", .resource = "GPIB0::12::INSTR", .expected = VI_SUCCESS, .type = VI_INTF_GPIB,
                  .rsrcClass = "INSTR", .expanded = "GPIB0::12::INSTR", .open = kNotFound},
        ParseCase{.name = "gpib_secondary", .resource = "gpib3::1::30", .expected = VI_SUCCESS,
                  .type = VI_INTF_GPIB, .board = 3, .rsrcClass = "INSTR", .expanded = "GPIB3::1::30::INSTR",
                  .open = kNotFound},
        ParseCase{.name = "gpib_intfc", .resource = "GPIB::INTFC", .expected = VI_SUCCESS, .type = VI_INTF_GPIB,
                  .rsrcClass = "INTFC", .expanded = "GPIB0::INTFC", .open = kNotFound},
        ParseCase{.name = "gpib_vxi", .resource = "GPIB-VXI1::8::INSTR", .expected = VI_SUCCESS,
                  .type = VI_INTF_GPIB_VXI, .board = 1, .rsrcClass = "INSTR", .expanded = "GPIB-VXI1::8::INSTR",
                  .open = kNotFound},
        ParseCase{.name = "vxi_backplane", .resource = "VXI0::BACKPLANE", .expected = VI_SUCCESS,
                  .type = VI_INTF_VXI, .rsrcClass = "BACKPLANE", .expanded = "VXI0::BACKPLANE", .open = kNotFound},
        ParseCase{.name = "vxi_memacc", .resource = "VXI::MEMACC", .expected = VI_SUCCESS, .type = VI_INTF_VXI,
                  .rsrcClass = "MEMACC", .expanded = "VXI0::MEMACC", .open = kNotFound},
        ParseCase{.name = "asrl", .resource = "ASRL1::INSTR", .expected = VI_SUCCESS, .type = VI_INTF_ASRL,
                  .board = 1, .rsrcClass = "INSTR", .expanded = "ASRL1::INSTR", .open = kNotFound},
        ParseCase{.name = "asrl_class_left_out", .resource = "asrl4", .expected = VI_SUCCESS, .type = VI_INTF_ASRL,
                  .board = 4, .rsrcClass = "INSTR", .expanded = "ASRL4::INSTR", .open = kNotFound},
        ParseCase{.name = "usb", .resource = "USB0::0x1AB1::0x0588::DS1ED141904883::INSTR", .expected = VI_SUCCESS,
                  .type = VI_INTF_USB, .rsrcClass = "INSTR",
                  .expanded = "USB0::0x1AB1::0x0588::DS1ED141904883::INSTR", .open = kNotFound},
        ParseCase{.name = "usb_raw_interface", .resource = "USB::4660::22136::SN7::2::RAW", .expected = VI_SUCCESS,
                  .type = VI_INTF_USB, .rsrcClass = "RAW", .expanded = "USB0::4660::22136::SN7::2::RAW",
                  .open = kNotFound},
        ParseCase{.name = "pxi", .resource = "PXI0::2::INSTR", .expected = VI_SUCCESS, .type = VI_INTF_PXI,
                  .rsrcClass = "INSTR", .expanded = "PXI0::2::INSTR", .open = kNotFound},
        // Strings that break the grammar.
        ParseCase{.name = "too_long", .resource = kTooLongName.c_str(), .expected = kInvalid},
        ParseCase{.name = "board_too_big", .resource = "TCPIP65536::h::1::SOCKET", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "unregistered_suffix", .resource = "TCPIP::h::1::SOCKET::XYZ", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "suffix_twice", .resource = "TCPIP::h::1::SOCKET::NFM::NFM", .expected = kInvalid},
        ParseCase{.name = "socket_without_port", .resource = "TCPIP::h::SOCKET", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "socket_port_zero", .resource = "TCPIP::h::0::SOCKET", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "instr_without_host", .resource = "TCPIP::INSTR", .expected = kInvalid, .open = kInvalid},
        ParseCase{.name = "gpib_address_too_big", .resource = "GPIB0::31::INSTR", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "gpib_intfc_with_address", .resource = "GPIB0::1::INTFC", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "usb_too_few_parts", .resource = "USB0::0x1AB1::0x0588::INSTR", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "usb_id_not_a_number", .resource = "USB0::ACME::0x0588::SN::INSTR", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "asrl_with_address", .resource = "ASRL1::2::INSTR", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "unknown_interface", .resource = "FOO0::1::INSTR", .expected = kInvalid, .open = kInvalid},
        ParseCase{.name = "board_not_a_number", .resource = "GPIBx::1::INSTR", .expected = kInvalid,
                  .open = kInvalid},
        ParseCase{.name = "empty_part", .resource = "TCPIP::::INSTR", .expected = kInvalid, .open = kInvalid},
        ParseCase{.name = "blank_in_host", .resource = "TCPIP::a b::INSTR", .expected = kInvalid, .open = kInvalid},
        ParseCase{.name = "empty", .resource = "", .expected = kInvalid, .open = kInvalid},
        ParseCase{.name = "null", .resource = nullptr, .expected = kInvalid, .open = kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Surface, ParsingNeedsAResourceManager) {
    // The result buffers are only there to be passed; nothing reads them after the call.
    ViUInt16 type = 0, board = 0;
    // 0x12345 was never handed out as a session. Parsing needs a resource manager, so the call
    // answers with an invalid object.
    EXPECT_EQ(viParseRsrc(0x12345, "TCPIP::h::1::SOCKET", &type, &board), VI_ERROR_INV_OBJECT);
}

// The expected output is 255 characters, so with its terminator it fills a VI_FIND_BUFLEN buffer
// to the last byte.
TEST(Surface, TheLongestExpandedNameFillsTheBufferExactly) {
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // One extra byte past VI_FIND_BUFLEN, filled with '#', acts as a guard that shows whether the
    // parse writes beyond the size VISA allows.
    char expanded[VI_FIND_BUFLEN + 1];
    std::memset(expanded, '#', sizeof expanded);
    ViUInt16 type = 0, board = 0;
    // Null class and alias pointers are accepted when only the expanded name is wanted.
    ASSERT_EQ(viParseRsrcEx(rm, kLongestName.c_str(), &type, &board, nullptr, expanded, nullptr), VI_SUCCESS);
    // A length of VI_FIND_BUFLEN - 1 puts the terminator in the buffer's last allowed byte.
    EXPECT_EQ(std::strlen(expanded), VI_FIND_BUFLEN - 1u);
    // The guard byte must still be untouched.
    EXPECT_EQ(expanded[VI_FIND_BUFLEN], '#');
    viClose(rm);
}

// The resource manager has nothing to list, so every pattern finds nothing.
TEST(Surface, TheFindFindsNothing) {
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // Each output starts with a stale value, so the test can check that a failed find clears it.
    ViFindList list = 0xABCD;
    ViUInt32 count = 7;
    char desc[VI_FIND_BUFLEN] = "stale";
    // The pattern is well formed, so the answer is "not found" and not an expression error.
    EXPECT_EQ(viFindRsrc(rm, "?*::INSTR", &list, &count, desc), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(desc, "");
    // An empty expression is malformed and is rejected before any search.
    EXPECT_EQ(viFindRsrc(rm, "", &list, &count, desc), VI_ERROR_INV_EXPR);
    // 0x12345 was never handed out as a session, so the find answers with an invalid object.
    EXPECT_EQ(viFindRsrc(0x12345, "?*", &list, &count, desc), VI_ERROR_INV_OBJECT);
    // The failed find left the list handle at 0, and 0 is no object.
    EXPECT_EQ(viFindNext(list, desc), VI_ERROR_INV_OBJECT);
    viClose(rm);
}

TEST(Surface, TheResourceManagerNamesTheLibrary) {
    ViSession rm = 0;
    // This test gets its session from viGetDefaultRM rather than viOpenDefaultRM.
    ASSERT_EQ(viGetDefaultRM(&rm), VI_SUCCESS);
    char name[VI_FIND_BUFLEN] = "";
    EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_MANF_NAME, name), VI_SUCCESS);
    // The manufacturer name is compared against a literal.
    EXPECT_STREQ(name, "Velmar");
    ViVersion version = 0;
    EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_SPEC_VERSION, &version), VI_SUCCESS);
    // The specification version must equal the VI_SPEC_VERSION constant from the VISA headers.
    EXPECT_EQ(version, VI_SPEC_VERSION);
    EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_IMPL_VERSION, &version), VI_SUCCESS);
    // The implementation version is compared against a literal.
    EXPECT_EQ(version, 0x00100000u);
    // Resource manager attributes are read-only, so the value passed here does not matter.
    EXPECT_EQ(viSetAttribute(rm, VI_ATTR_RSRC_MANF_NAME, 0), VI_ERROR_ATTR_READONLY);
    // A time-out belongs to a session, not to the resource manager.
    EXPECT_EQ(viGetAttribute(rm, VI_ATTR_TMO_VALUE, &version), VI_ERROR_NSUP_ATTR);
    // A null output buffer is reported as a user-buffer error.
    EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_MANF_NAME, nullptr), VI_ERROR_USER_BUF);
    viClose(rm);
}

using SessionSurfaceTest = PeerTest;

// The session m_vi is opened by PeerTest to the local listener, using a resource name with no
// suffix.
TEST_F(SessionSurfaceTest, ASessionAnswersItsResourceAttributes) {
    char text[VI_FIND_BUFLEN] = "";
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_RSRC_NAME, text), VI_SUCCESS);
    // The stored name is the expanded form, with board 0 written out as "TCPIP0".
    EXPECT_EQ(std::string(text), "TCPIP0::127.0.0.1::" + std::to_string(m_listener.Port()) + "::SOCKET");
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_RSRC_CLASS, text), VI_SUCCESS);
    EXPECT_STREQ(text, "SOCKET");
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_TCPIP_ADDR, text), VI_SUCCESS);
    EXPECT_STREQ(text, "127.0.0.1");
    ViUInt16 value = 0;
    // The port arrives in a ViUInt16, which is the width VISA gives VI_ATTR_TCPIP_PORT.
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_TCPIP_PORT, &value), VI_SUCCESS);
    EXPECT_EQ(value, m_listener.Port());
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_INTF_TYPE, &value), VI_SUCCESS);
    EXPECT_EQ(value, VI_INTF_TCPIP);
    // The port of an open session is read-only.
    EXPECT_EQ(viSetAttribute(m_vi, VI_ATTR_TCPIP_PORT, 1), VI_ERROR_ATTR_READONLY);
}

// Event calls succeed or fail as VISA prescribes even though the session has no events. The status
// byte query sends nothing on a raw peer.
TEST_F(SessionSurfaceTest, ASessionHasNoEventsAndARawPeerNoStatusByte) {
    // What PyVISA calls when it closes a session.
    EXPECT_EQ(viDisableEvent(m_vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
    // Discarding succeeds even though no event was ever enabled.
    EXPECT_EQ(viDiscardEvents(m_vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
    // A mechanism of 0 names no mechanism at all.
    EXPECT_EQ(viDisableEvent(m_vi, VI_ALL_ENABLED_EVENTS, 0), VI_ERROR_INV_MECH);
    // 0x12345 was never handed out as a session.
    EXPECT_EQ(viDisableEvent(0x12345, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_ERROR_INV_OBJECT);
    // viEnableEvent rejects this event type.
    EXPECT_EQ(viEnableEvent(m_vi, 0x3FFF200Bu, VI_QUEUE, 0), VI_ERROR_INV_EVENT);
    ViEventType type = 1;
    ViEvent event = 1;
    // With nothing enabled, the wait fails at once with VI_ERROR_NENABLED. It also zeroes both
    // outputs, which were preset to 1 so the check can show the clearing.
    EXPECT_EQ(viWaitOnEvent(m_vi, VI_ALL_ENABLED_EVENTS, 0, &type, &event), VI_ERROR_NENABLED);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(event, 0u);
    ViUInt16 statusByte = 0;
    // Sessions start in VI_PROT_NORMAL, and in that mode no status byte can be read.
    EXPECT_EQ(viReadSTB(m_vi, &statusByte), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(PeerReceives(1, 50), "");  // nothing was sent to the peer
}

// Calls from VISA's register, GPIB-bus and formatted-I/O groups answer VI_ERROR_NIMPL_OPER.
TEST_F(SessionSurfaceTest, FunctionsWithoutAUseHereAreNotImplemented) {
    ViUInt8 byte = 0;
    EXPECT_EQ(viIn8(m_vi, 0, 0, &byte), VI_ERROR_NIMPL_OPER);
    EXPECT_EQ(viGpibSendIFC(m_vi), VI_ERROR_NIMPL_OPER);
    char buffer[64];
    // viSPrintf answers not implemented, so the buffer is never written.
    EXPECT_EQ(viSPrintf(m_vi, reinterpret_cast<ViBuf>(buffer), "%d", 1), VI_ERROR_NIMPL_OPER);
    // viPeek8 returns void, so the only check is that the call returns with a null address.
    viPeek8(m_vi, nullptr, &byte);  // does nothing, touches nothing
    // Buffered I/O is plain I/O here.
    ViUInt32 n = 0;
    // No viFlush comes before the peer reads, so viBufWrite must send the bytes itself.
    EXPECT_EQ(viBufWrite(m_vi, reinterpret_cast<ViConstBuf>("ab\n"), 3, &n), VI_SUCCESS);
    EXPECT_EQ(PeerReceives(3), "ab\n");
}

// An extension session keeps the termination character and its enable for
// the client, in the widths VISA reads them: a byte and a ViBoolean.
class ExtensionAttributesTest : public PeerTest {
protected:
    // This runs once before the suite's first test, so the "::RELAY" suffix is registered before
    // any viOpen of such a name. In ParseTest, an unregistered suffix is rejected as an invalid
    // name.
    static void SetUpTestSuite() {
        ASSERT_EQ(instlinkRegisterExtension("::RELAY", "libinstlink_echo_ext.so"), VI_SUCCESS);
    }
};

TEST_F(ExtensionAttributesTest, TermCharReadsBackInItsOwnWidth) {
    // The relay session is opened to the same listener as m_vi.
    ViSession relay = 0;
    // An open time-out of 0, as PyVISA passes.
    ASSERT_EQ(viOpen(m_rm, Resource("::RELAY").c_str(), VI_NULL, 0, &relay), VI_SUCCESS);
    // The relay's connection reaches the same listener. Accepting it gives the test the peer end,
    // which is used later to feed the relay's read.
    platform::TcpConnection second;
    ASSERT_EQ(m_listener.Accept(1000, &second), platform::NetStatus::Ok);

    // Guard bytes of 0xA5 on both sides of the target byte show any write wider than one byte.
    unsigned char bytes[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    EXPECT_EQ(viGetAttribute(relay, VI_ATTR_TERMCHAR, bytes + 1), VI_SUCCESS);
    // Before anything is set, the termination character reads back as '\n'.
    EXPECT_EQ(bytes[1], '\n');
    ASSERT_EQ(viSetAttribute(relay, VI_ATTR_TERMCHAR, ';'), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(relay, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(relay, VI_ATTR_TERMCHAR, bytes + 1), VI_SUCCESS);
    EXPECT_EQ(bytes[0], 0xA5);
    EXPECT_EQ(bytes[1], ';');
    EXPECT_EQ(bytes[2], 0xA5);
    // The ViBoolean guards on both sides catch a write of the wrong width.
    ViBoolean flags[3] = {0xA5A5, 0xA5A5, 0xA5A5};
    EXPECT_EQ(viGetAttribute(relay, VI_ATTR_TERMCHAR_EN, flags + 1), VI_SUCCESS);
    EXPECT_EQ(flags[0], 0xA5A5);
    EXPECT_EQ(flags[1], VI_TRUE);
    EXPECT_EQ(flags[2], 0xA5A5);
    // 0x100 does not fit in a byte and 2 is neither VI_FALSE nor VI_TRUE, so both are refused as
    // unsupported states.
    EXPECT_EQ(viSetAttribute(relay, VI_ATTR_TERMCHAR, 0x100), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(relay, VI_ATTR_TERMCHAR_EN, 2), VI_ERROR_NSUP_ATTR_STATE);

    // The extension heard of them too: its reads end at the new character.
    std::size_t sent = 0;
    // The read is expected to stop right after ';', which leaves "b" unread.
    ASSERT_EQ(second.SendAll("a;b", 3, 1000, &sent), platform::NetStatus::Ok);
    std::string answer;
    // Read is PeerTest's helper and asks for up to 16 bytes. VI_SUCCESS_TERM_CHAR shows that the
    // ';' ended the read.
    EXPECT_EQ(Read(relay, 16, &answer), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(answer, "a;");
    char name[VI_FIND_BUFLEN] = "";
    ASSERT_EQ(viGetAttribute(relay, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    // The relay's name keeps its "::RELAY" suffix after the expanded socket part.
    EXPECT_EQ(std::string(name), "TCPIP0::127.0.0.1::" + std::to_string(m_listener.Port()) + "::SOCKET::RELAY");
    // Not an instrument: no "*STB?" goes out.
    ViUInt16 statusByte = 0;
    EXPECT_EQ(viReadSTB(relay, &statusByte), VI_ERROR_NSUP_OPER);
    // The relay is closed explicitly. The accepted connection is released when it goes out of
    // scope after the test.
    EXPECT_EQ(viClose(relay), VI_SUCCESS);
}

// viReadSTB on a socket session: a raw peer by default, an IEEE 488.2
// instrument asked "*STB?" once VI_ATTR_IO_PROT says it speaks the strings.
struct StatusByteCase {
    const char* name;
    ViUInt16 protocol;
    // When this is null the peer stays silent, so the query can only time out.
    const char* answer;  // what the peer answers, or null: nothing
    ViStatus expected;
    // This is compared only when the expected status is VI_SUCCESS.
    ViUInt16 statusByte;  // when it succeeds
};

// gtest prints the case name in failure messages instead of dumping the struct's bytes.
void PrintTo(const StatusByteCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case gets a fresh PeerTest session, so its protocol always starts at VI_PROT_NORMAL.
class StatusByteTest : public PeerTest, public ::testing::WithParamInterface<StatusByteCase> {};

TEST_P(StatusByteTest, AsTheProtocolSays) {
    const StatusByteCase& c = GetParam();
    ViUInt16 protocol = 0;
    // Both the default protocol and the value set afterwards are checked by reading
    // VI_ATTR_IO_PROT back.
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_IO_PROT, &protocol), VI_SUCCESS);
    EXPECT_EQ(protocol, VI_PROT_NORMAL);
    ASSERT_EQ(viSetAttribute(m_vi, VI_ATTR_IO_PROT, c.protocol), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_IO_PROT, &protocol), VI_SUCCESS);
    EXPECT_EQ(protocol, c.protocol);
    // The peer's answer is queued before viReadSTB runs. The read after "*STB?" goes out then
    // finds it waiting.
    if (c.answer) PeerSends(c.answer);
    // 0xEEEE marks the status byte as unwritten.
    ViUInt16 statusByte = 0xEEEE;
    EXPECT_EQ(viReadSTB(m_vi, &statusByte), c.expected);
    if (c.expected == VI_SUCCESS) {
        EXPECT_EQ(statusByte, c.statusByte);
    }
    // The query goes out only in the 488.2 protocol.
    EXPECT_EQ(PeerReceives(6, 50), c.protocol == VI_PROT_4882_STRS ? "*STB?\n" : "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, StatusByteTest,
    ::testing::Values(
        StatusByteCase{.name = "normal_protocol", .protocol = VI_PROT_NORMAL, .answer = nullptr,
                       .expected = VI_ERROR_NSUP_OPER, .statusByte = 0},
        StatusByteCase{.name = "nr1", .protocol = VI_PROT_4882_STRS, .answer = "72\n", .expected = VI_SUCCESS,
                       .statusByte = 72},
        StatusByteCase{.name = "signed_crlf", .protocol = VI_PROT_4882_STRS, .answer = "+255\r\n",
                       .expected = VI_SUCCESS, .statusByte = 255},
        StatusByteCase{.name = "zero", .protocol = VI_PROT_4882_STRS, .answer = "0\n", .expected = VI_SUCCESS,
                       .statusByte = 0},
        StatusByteCase{.name = "above_a_byte", .protocol = VI_PROT_4882_STRS, .answer = "256\n",
                       .expected = VI_ERROR_IO, .statusByte = 0},
        StatusByteCase{.name = "not_a_number", .protocol = VI_PROT_4882_STRS, .answer = "#H40\n",
                       .expected = VI_ERROR_IO, .statusByte = 0},
        StatusByteCase{.name = "empty_line", .protocol = VI_PROT_4882_STRS, .answer = "\n",
                       .expected = VI_ERROR_IO, .statusByte = 0},
        StatusByteCase{.name = "no_answer", .protocol = VI_PROT_4882_STRS, .answer = nullptr,
                       .expected = VI_ERROR_TMO, .statusByte = 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(SessionSurfaceTest, OnlyTheNormalAnd4882ProtocolsAreOffered) {
    // The protocol values tried here are each rejected. Printing the value shows which one failed.
    for (ViAttrState protocol : {0u, 2u, 3u, 5u, 0x10004u}) {
        EXPECT_EQ(viSetAttribute(m_vi, VI_ATTR_IO_PROT, protocol), VI_ERROR_NSUP_ATTR_STATE) << protocol;
    }
    ViUInt16 value = 0;
    // The rejected sets left the protocol at VI_PROT_NORMAL.
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_IO_PROT, &value), VI_SUCCESS);
    EXPECT_EQ(value, VI_PROT_NORMAL);
}

}  // namespace

namespace {

// viFlush on a socket session: what the peer sent, how much of it a first
// read took, the mask, and what the next read finds.
struct FlushCase {
    const char* name;
    ViUInt16 mask;
    ViStatus expected;
    // The read asks for up to 16 bytes, and an empty string means it timed out.
    const char* readNext;  // what a read of up to 16 bytes then gets (null: it times out empty)
};

// gtest prints the case name in failure messages.
void PrintTo(const FlushCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case gets its own fresh peer session.
class FlushTest : public PeerTest, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(FlushTest, DiscardsWhatInstlinkHolds) {
    const FlushCase& c = GetParam();
    // Both lines are sent together, so one receive can bring in more than the first line.
    PeerSends("first\nsecond\n");
    std::string got;
    // With the termination character enabled, the first read stops after "first\n".
    ASSERT_EQ(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(Read(m_vi, 16, &got), VI_SUCCESS_TERM_CHAR);  // "second\n" stays in instlink
    ASSERT_EQ(got, "first\n");
    // On an accepted mask that takes in the input buffer, viFlush drops the held "second\n".
    // Write-only masks and rejected masks keep it.
    EXPECT_EQ(viFlush(m_vi, c.mask), c.expected);
    // When the data was dropped and the peer sends nothing more, the next read can only time out.
    EXPECT_EQ(Read(m_vi, 16, &got), c.readNext ? VI_SUCCESS_TERM_CHAR : VI_ERROR_TMO);
    // A timed-out read leaves got empty.
    EXPECT_EQ(got, c.readNext ? c.readNext : "");
    // A flush never holds up writes.
    ViUInt32 n = 0;
    // This write happens after the input flush, so it also shows that the session still writes.
    ASSERT_EQ(viWrite(m_vi, reinterpret_cast<ViConstBuf>("w\n"), 2, &n), VI_SUCCESS);
    // Combining flush bits for two different buffers is accepted. Only pairing a flush with a
    // discard of the same buffer is refused.
    EXPECT_EQ(viFlush(m_vi, VI_WRITE_BUF | VI_IO_OUT_BUF), VI_SUCCESS);
    EXPECT_EQ(PeerReceives(2), "w\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, FlushTest,
    ::testing::Values(
        FlushCase{.name = "read_buf", .mask = VI_READ_BUF, .expected = VI_SUCCESS, .readNext = nullptr},
        FlushCase{.name = "read_buf_discard", .mask = VI_READ_BUF_DISCARD, .expected = VI_SUCCESS,
                  .readNext = nullptr},
        FlushCase{.name = "io_in_buf", .mask = VI_IO_IN_BUF, .expected = VI_SUCCESS, .readNext = nullptr},
        FlushCase{.name = "io_in_buf_discard_and_write", .mask = VI_IO_IN_BUF_DISCARD | VI_WRITE_BUF,
                  .expected = VI_SUCCESS, .readNext = nullptr},
        FlushCase{.name = "write_buf_only", .mask = VI_WRITE_BUF, .expected = VI_SUCCESS, .readNext = "second\n"},
        FlushCase{.name = "write_discards", .mask = VI_WRITE_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD,
                  .expected = VI_SUCCESS, .readNext = "second\n"},
        FlushCase{.name = "no_buffer", .mask = 0, .expected = VI_ERROR_INV_MASK, .readNext = "second\n"},
        FlushCase{.name = "unknown_bit", .mask = 0x100, .expected = VI_ERROR_INV_MASK, .readNext = "second\n"},
        FlushCase{.name = "flush_and_discard_read", .mask = VI_READ_BUF | VI_READ_BUF_DISCARD,
                  .expected = VI_ERROR_INV_MASK, .readNext = "second\n"},
        FlushCase{.name = "flush_and_discard_write", .mask = VI_WRITE_BUF | VI_WRITE_BUF_DISCARD,
                  .expected = VI_ERROR_INV_MASK, .readNext = "second\n"},
        FlushCase{.name = "flush_and_discard_io_in", .mask = VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD,
                  .expected = VI_ERROR_INV_MASK, .readNext = "second\n"},
        FlushCase{.name = "flush_and_discard_io_out", .mask = VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD,
                  .expected = VI_ERROR_INV_MASK, .readNext = "second\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
