// The plain-valued attributes of a socket session: each read in its own
// width, set, read back, and refused outside its range or when read-only.
#include <cstring>

#include "peer.h"

namespace {

// Something whose address user data can hold.
const int kPeerTag = 7;

// One row of the table below; a read-only row expects its set to fail with VI_ERROR_ATTR_READONLY.
struct AttributeCase {
    const char* name;
    ViAttr attribute;
    std::size_t widthBytes;  // what a read writes, and no more
    ViAttrState defaultValue;
    ViAttrState setTo;  // a value to set (read-only: refused, the default stays)
    bool readOnly;
    ViAttrState outOfRange;  // refused with VI_ERROR_NSUP_ATTR_STATE (0: none)
};

// Gives each case its own name in test output.
void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << c.name;
}

// m_vi, Read and the peer helpers come from PeerTest; each row runs against a freshly opened
// socket session.
class AttributeTest : public PeerTest, public ::testing::WithParamInterface<AttributeCase> {
protected:
    // The attribute's value, read into a buffer of guard bytes that must
    // stay untouched past the attribute's width.
    ViAttrState ReadBack(const AttributeCase& c) {
        unsigned char buffer[16];
        // 16 bytes hold the widest value, a pointer, with guard bytes left past every width.
        std::memset(buffer, 0xA5, sizeof buffer);
        EXPECT_EQ(viGetAttribute(m_vi, c.attribute, buffer), VI_SUCCESS);
        for (std::size_t i = c.widthBytes; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xA5) << "byte " << i;
        ViAttrState value = 0;
        // Example: a ViUInt16 of 1 writes {01, 00}; bytes 2..15 must still be 0xA5, and the copy
        // into the low bytes of value gives 1 on a little-endian machine.
        std::memcpy(&value, buffer, c.widthBytes);  // little-endian
        return value;
    }
};

TEST_P(AttributeTest, ReadsSetsAndReadsBack) {
    const AttributeCase& c = GetParam();
    // Default first, then the set, whose outcome depends on readOnly, then the value read back.
    EXPECT_EQ(ReadBack(c), c.defaultValue);
    EXPECT_EQ(viSetAttribute(m_vi, c.attribute, c.setTo), c.readOnly ? VI_ERROR_ATTR_READONLY : VI_SUCCESS);
    const ViAttrState expected = c.readOnly ? c.defaultValue : c.setTo;
    EXPECT_EQ(ReadBack(c), expected);
    if (c.outOfRange != 0) {
        EXPECT_EQ(viSetAttribute(m_vi, c.attribute, c.outOfRange), VI_ERROR_NSUP_ATTR_STATE);
        // A refused value leaves the value set before in place.
        EXPECT_EQ(ReadBack(c), expected);
    }
    // Nothing of it disturbs the session's I/O.
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(m_vi, reinterpret_cast<ViConstBuf>("ping\n"), 5, &n), VI_SUCCESS);
    EXPECT_EQ(PeerReceives(5), "ping\n");
    PeerSends("pong\n");
    std::string got;
    // The termination character is off by default, so five bytes end the read with
    // VI_SUCCESS_MAX_CNT, not VI_SUCCESS_TERM_CHAR.
    EXPECT_EQ(Read(m_vi, 5, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "pong\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, AttributeTest,
    ::testing::Values(
        AttributeCase{.name = "tcpip_nodelay", .attribute = VI_ATTR_TCPIP_NODELAY, .widthBytes = sizeof(ViBoolean),
                      .defaultValue = VI_TRUE, .setTo = VI_FALSE, .readOnly = false, .outOfRange = 2},
        AttributeCase{.name = "tcpip_keepalive", .attribute = VI_ATTR_TCPIP_KEEPALIVE, .widthBytes = sizeof(ViBoolean),
                      .defaultValue = VI_FALSE, .setTo = VI_TRUE, .readOnly = false, .outOfRange = 2},
        AttributeCase{.name = "send_end_en", .attribute = VI_ATTR_SEND_END_EN, .widthBytes = sizeof(ViBoolean),
                      .defaultValue = VI_TRUE, .setTo = VI_FALSE, .readOnly = false, .outOfRange = 2},
        AttributeCase{.name = "suppress_end_en", .attribute = VI_ATTR_SUPPRESS_END_EN, .widthBytes = sizeof(ViBoolean),
                      .defaultValue = VI_FALSE, .setTo = VI_TRUE, .readOnly = false, .outOfRange = 2},
        AttributeCase{.name = "rd_buf_size", .attribute = VI_ATTR_RD_BUF_SIZE, .widthBytes = sizeof(ViUInt32),
                      .defaultValue = 65536, .setTo = 100, .readOnly = true, .outOfRange = 0},
        AttributeCase{.name = "wr_buf_size", .attribute = VI_ATTR_WR_BUF_SIZE, .widthBytes = sizeof(ViUInt32),
                      .defaultValue = 4096, .setTo = 100, .readOnly = true, .outOfRange = 0},
        AttributeCase{.name = "rd_buf_oper_mode", .attribute = VI_ATTR_RD_BUF_OPER_MODE, .widthBytes = sizeof(ViUInt16),
                      .defaultValue = VI_FLUSH_DISABLE, .setTo = VI_FLUSH_ON_ACCESS, .readOnly = false,
                      .outOfRange = VI_FLUSH_WHEN_FULL},
        AttributeCase{.name = "wr_buf_oper_mode", .attribute = VI_ATTR_WR_BUF_OPER_MODE, .widthBytes = sizeof(ViUInt16),
                      .defaultValue = VI_FLUSH_WHEN_FULL, .setTo = VI_FLUSH_ON_ACCESS, .readOnly = false,
                      .outOfRange = VI_FLUSH_DISABLE},
        AttributeCase{.name = "file_append_en", .attribute = VI_ATTR_FILE_APPEND_EN, .widthBytes = sizeof(ViBoolean),
                      .defaultValue = VI_FALSE, .setTo = VI_TRUE, .readOnly = false, .outOfRange = 2},
        AttributeCase{.name = "user_data", .attribute = VI_ATTR_USER_DATA, .widthBytes = sizeof(void*),
                      .defaultValue = 0, .setTo = static_cast<ViAttrState>(reinterpret_cast<uintptr_t>(&kPeerTag)),
                      .readOnly = false, .outOfRange = 0},
        AttributeCase{.name = "user_data_32", .attribute = VI_ATTR_USER_DATA_32, .widthBytes = sizeof(ViUInt32),
                      .defaultValue = 0, .setTo = 0xDEADBEEF, .readOnly = false, .outOfRange = 0},
        AttributeCase{.name = "max_queue_length", .attribute = VI_ATTR_MAX_QUEUE_LENGTH, .widthBytes = sizeof(ViUInt32),
                      .defaultValue = 50, .setTo = 1000, .readOnly = false, .outOfRange = 0x100000000ull},
        AttributeCase{.name = "rsrc_manf_id", .attribute = VI_ATTR_RSRC_MANF_ID, .widthBytes = sizeof(ViUInt16),
                      .defaultValue = 0x3FF0, .setTo = 1, .readOnly = true, .outOfRange = 0},
        AttributeCase{.name = "dma_allow_en", .attribute = VI_ATTR_DMA_ALLOW_EN, .widthBytes = sizeof(ViBoolean),
                      .defaultValue = VI_FALSE, .setTo = VI_TRUE, .readOnly = false, .outOfRange = 2},
        AttributeCase{.name = "io_prot", .attribute = VI_ATTR_IO_PROT, .widthBytes = sizeof(ViUInt16),
                      .defaultValue = VI_PROT_NORMAL, .setTo = VI_PROT_4882_STRS, .readOnly = false,
                      .outOfRange = 2}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

using SessionAttributesTest = PeerTest;

TEST_F(SessionAttributesTest, TheBufferSizesAreWhatViSetBufSet) {
    ASSERT_EQ(viSetBuf(m_vi, VI_READ_BUF, 1000), VI_SUCCESS);
    // VI_IO_OUT_BUF may go with VI_WRITE_BUF, but only the write size is stored.
    ASSERT_EQ(viSetBuf(m_vi, VI_WRITE_BUF | VI_IO_OUT_BUF, 2000), VI_SUCCESS);
    ViUInt32 size = 0;
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_RD_BUF_SIZE, &size), VI_SUCCESS);
    EXPECT_EQ(size, 1000u);
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_WR_BUF_SIZE, &size), VI_SUCCESS);
    EXPECT_EQ(size, 2000u);
    EXPECT_EQ(viSetBuf(m_vi, 0, 10), VI_ERROR_INV_MASK);
    // A discard bit is refused by viSetBuf even though viFlush accepts it.
    EXPECT_EQ(viSetBuf(m_vi, VI_READ_BUF_DISCARD, 10), VI_ERROR_INV_MASK);
}

TEST_F(SessionAttributesTest, TheInterfaceNamesItself) {
    char name[VI_FIND_BUFLEN] = "";
    ASSERT_EQ(viGetAttribute(m_vi, VI_ATTR_INTF_INST_NAME, name), VI_SUCCESS);
    // Board 0 of the test's resource gives this name.
    EXPECT_STREQ(name, "TCPIP0 (socket)");
    EXPECT_EQ(viSetAttribute(m_vi, VI_ATTR_INTF_INST_NAME, 0), VI_ERROR_ATTR_READONLY);
    ViUInt16 value = 0;
    // A null buffer is refused even for a known attribute; a real one then reads it.
    EXPECT_EQ(viGetAttribute(m_vi, VI_ATTR_TCPIP_NODELAY, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viGetAttribute(m_vi, VI_ATTR_TCPIP_NODELAY, &value), VI_SUCCESS);
}

}  // namespace
