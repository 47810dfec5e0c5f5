// The packet and container classes of the server.
#include <gtest/gtest.h>

#include "Driver/PacketTypes/PacketTypes.h"

namespace {

using namespace vinstr;

// 22 bytes are 16 of header, the 2 before value 0 and one 4-byte value; ASSERT stops the test
// before the byte comparison when the size is already wrong.
TEST(CDevParameter, TwentyTwoByteBandwidthRequestByteForByte) {
    CDevParameter p(66, 1, 4, 0, protocol::DK_SET);
    ASSERT_EQ(p.Size(), 22u);
    const std::vector<uint8_t> expected = {0xAA, 0x55, 0x03, 0x00, 0x00, 0x80, 0x06, 0x00, 0x01, 0x40, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(p.Bytes().begin(), p.Bytes().end()), expected);
    EXPECT_EQ(p.m_timeoutMs, -1);
    EXPECT_TRUE(p.SetValue(0, 10000000));
    EXPECT_EQ(p.GetValue(0), 10000000.0);
    EXPECT_FALSE(p.SetValue(1, 5));  // value 1 lies outside the body
    EXPECT_STREQ(p.GetClassName(), "CDevParameter");
}

TEST(CDevParameter, OneByteValuePadsToEven) {
    // One 1-byte value gives a body of 2 + 1 = 3 bytes, padded to 4, so 16 + 4 = 20 bytes in all.
    CDevParameter p(67, 1, 1, 0, protocol::DK_SET);
    EXPECT_EQ(p.GetHeader().bodylen, 4u);
    EXPECT_EQ(p.Size(), 20u);
    // Four 6-byte values: a body of 2 + 24 = 26, already even, for 42 bytes in all.
    CDevParameter four(protocol::P_RRS_FREQUENCY, 4, 6, 0, protocol::DK_SET);
    EXPECT_TRUE(four.SetValues(1e9, 2, 0, 1e9));
    EXPECT_EQ(four.GetValue(3), 1e9);
    // Value 4 would start at 16 + 2 + 4 × 6 = 42, the end, so the chain fails at its last step
    // after values 0 to 3 have been rewritten.
    EXPECT_FALSE(four.SetValues(1, 2, 3, 4, 5));
}

TEST(CDevCommand, GetResultOfRunResponses) {
    // A header-only DK_RUN: the status set by the constructor makes GetResult return kNotExecuted
    // without looking at any body.
    CDevCommand run(protocol::DK_RUN);
    EXPECT_EQ(run.Size(), 16u);
    EXPECT_EQ(run.GetResult(), protocol::kNotExecuted);
    protocol::Header h = run.GetHeader();
    h.status = 0;
    run.SetHeader(h);
    EXPECT_EQ(run.GetResult(), 0);  // bodylen 0
    // A response: status 0, body result -32766 in the last two bytes.
    h.bodylen = 4;
    // Resize zeroes the whole buffer, so the header with bodylen 4 has to be written after it, not
    // before.
    run.Resize(20);
    run.SetHeader(h);
    // Bytes 18 and 19 hold -32766 little-endian, which GetResult returns in place of the zero
    // header status.
    run.Data()[18] = 0x02;
    run.Data()[19] = 0x80;
    EXPECT_EQ(run.GetResult(), protocol::DK_UNKNOWN_PARAMETER);
    // With a nonzero header status the zeroed body no longer matters.
    h.status = protocol::DK_UNKNOWN_PARAMETER;
    run.SetHeader(h);
    run.Data()[18] = run.Data()[19] = 0;
    EXPECT_EQ(run.GetResult(), protocol::DK_UNKNOWN_PARAMETER);
    // The body result counts only for DK_RUN.
    CDevParameter set(protocol::P_MODE, 1, 2, 0, protocol::DK_SET);
    set.SetStatus(0);
    EXPECT_EQ(set.GetResult(), 0);
}

TEST(CDevCommand, CloneKeepsBytesAndTimeout) {
    // ClonePacket keeps the dynamic type, so the copy casts back to CDevParameter and carries the
    // time-out and the value bytes.
    CDevParameter p(protocol::P_MODE, 1, 2, 0, protocol::DK_GET);
    p.m_timeoutMs = 5000;
    p.SetValue(0, 14);
    auto copy = p.ClonePacket();
    auto* q = dynamic_cast<CDevParameter*>(copy.get());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->m_timeoutMs, 5000);
    EXPECT_EQ(q->GetValue(0), 14.0);
    // CReplicableObject's copy constructor sets the validity mark anew, so the clone reports
    // valid.
    EXPECT_TRUE(q->IsValid());
    q->SetValue(0, 15);
    EXPECT_EQ(p.GetValue(0), 14.0);  // a deep copy
}

TEST(CDoubleVectorPart, SizesAndTheOffsetInvariant) {
    // fullSize 0 becomes the part's own size, 4.
    CDoubleVectorPart whole(4, 0, 0);
    EXPECT_EQ(whole.GetFullSize(), 4u);
    EXPECT_EQ(whole.GetSize(), 4u);
    CDoubleVectorPart part(3, 10, 7);
    EXPECT_EQ(part.GetOffset(), 7u);
    // Compared as a difference because other tests fire checks too: SetOffset(8) and
    // SetFullSize(9) each report, SetFullSize(10) does not.
    const auto before = InvariantViolations();
    EXPECT_FALSE(part.SetOffset(8));
    EXPECT_FALSE(part.SetFullSize(9));
    EXPECT_TRUE(part.SetFullSize(10));
    EXPECT_EQ(InvariantViolations(), before + 2);
    CDoubleVectorPart broken(3, 4, 2);  // reported, made whole
    EXPECT_EQ(broken.GetOffset(), 0u);
    EXPECT_EQ(broken.GetFullSize(), 3u);
    part.GetData()[2] = 9.5;
    // Clone is virtual, so the copy is still a part and keeps offset 7, full size 10 and the data.
    auto clone = part.Clone();
    auto* c = dynamic_cast<CDoubleVectorPart*>(clone.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetOffset(), 7u);
    EXPECT_EQ(c->GetFullSize(), 10u);
    EXPECT_EQ(c->GetData()[2], 9.5);
}

TEST(CDoubleMatrix, AddColumnAndSetSizeRules) {
    CDoubleMatrix m;
    EXPECT_EQ(m.GetRowCount(), 0u);
    EXPECT_EQ(m.AddColumn(std::make_unique<CDoubleVector>(5)), 0);  // an empty matrix takes any size
    // A new shape replaces the 5-row column with two zero columns of 4 rows.
    m.SetSize(2, 4);
    EXPECT_EQ(m.GetColumnCount(), 2u);
    EXPECT_EQ(m.GetRowCount(), 4u);
    // A 5-row column no longer fits and is refused without a report; the null column that follows
    // is refused and reported.
    EXPECT_EQ(m.AddColumn(std::make_unique<CDoubleVector>(5)), -1);
    EXPECT_EQ(m.GetColumnCount(), 2u);
    EXPECT_EQ(m.AddColumn(nullptr), -1);

    CDoubleMatrix k;
    k.SetSize(2, 3);
    k.SetValue(1, 2, 7.5);
    k.SetSize(2, 3);
    EXPECT_EQ(k.GetValue(1, 2), 7.5);  // same shape: kept
    k.SetSize(2, 4);
    EXPECT_EQ(k.GetValue(1, 2), 0.0);  // new shape: zero columns
    EXPECT_EQ(k.GetRowCount(), 4u);

    // Column 2 does not exist and row 4 equals the row count; each failure adds exactly one
    // report.
    const auto before = InvariantViolations();
    EXPECT_EQ(k.GetValue(2, 0), 0.0);
    EXPECT_EQ(k.SetValue(0, 4, 1.0), -1);
    EXPECT_EQ(InvariantViolations(), before + 2);

    k.SetValue(0, 3, 3.25);
    // The clone copies every column through its own Clone, values included.
    auto clone = k.Clone();
    auto* c = dynamic_cast<CDoubleMatrix*>(clone.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetValue(0, 3), 3.25);
    EXPECT_STREQ(c->GetClassName(), "CDoubleMatrix");
}

// Elements of different types come back in insertion order; Element past the end yields null after
// a report.
TEST(CStructure, ClonesEveryElementInOrder) {
    CStructure s;
    s.Add(std::make_unique<CDoubleVector>(2));
    s.Add(std::make_unique<CDevCommand>(protocol::DK_RESET));
    auto clone = s.Clone();
    auto* c = dynamic_cast<CStructure*>(clone.get());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->ElementCount(), 2u);
    EXPECT_STREQ(c->Element(0)->GetClassName(), "CDoubleVector");
    EXPECT_STREQ(c->Element(1)->GetClassName(), "CDevCommand");
    EXPECT_EQ(c->Element(2), nullptr);
}

}  // namespace
