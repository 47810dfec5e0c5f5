// The ring and its scanner: where the first complete message ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SCPI_core/MessageRing.h"

namespace {

using vinstr::CMessageRing;

// One scanner case. The writes are appended in turn, then each expected message must be complete
// and taken whole, in order; rest holds the bytes that never end in a line feed.
struct ScanCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> messages;  // taken one after the other, whole
    std::string rest;                   // bytes left without a complete message
};

class ScannerTest : public ::testing::TestWithParam<ScanCase> {};

// Before each take, Scanned must equal the message's length exactly. The take asks for 100 bytes
// more to show that it stops at the message end.
TEST_P(ScannerTest, FindsEachCompleteMessage) {
    const ScanCase& c = GetParam();
    auto ring = std::make_unique<CMessageRing>();
    for (const auto& w : c.writes) ASSERT_EQ(ring->Append(w.data(), w.size()), static_cast<int32_t>(w.size()));
    for (const auto& expected : c.messages) {
        ASSERT_TRUE(ring->Complete()) << "before " << expected;
        ASSERT_EQ(ring->Scanned(), static_cast<int32_t>(expected.size()));
        std::string got(expected.size(), '\0');
        EXPECT_EQ(ring->Take(got.data(), got.size() + 100), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(got, expected);
    }
    EXPECT_FALSE(ring->Complete());
    EXPECT_EQ(ring->Fill(), static_cast<int32_t>(c.rest.size()));
}

// Block numbers: "#15a\nb\nc" has one length digit, 5, so both line feeds stay inside. "#212..."
// reads 12 bytes spread over three writes. "#9000000010abc\n" announces 10 bytes but only 4
// follow, so no message ends.
INSTANTIATE_TEST_SUITE_P(
    Table, ScannerTest,
    ::testing::Values(
        ScanCase{"split_write", {"*ID", "N?\n"}, {"*IDN?\n"}, ""},
        ScanCase{"two_lines_one_write", {"*IDN?\n*ESR?\n"}, {"*IDN?\n", "*ESR?\n"}, ""},
        ScanCase{"block_holding_line_feeds", {"LIST #15a\nb\nc;X\n"}, {"LIST #15a\nb\nc;X\n"}, ""},
        ScanCase{"block_over_several_writes", {"D #2", "1", "2abcdefgh\nij\nx\n"}, {"D #212abcdefgh\nij\nx\n"}, ""},
        ScanCase{"indefinite_block_is_plain", {"#0\nA\n"}, {"#0\n", "A\n"}, ""},
        ScanCase{"hash_then_letter", {"#a\n"}, {"#a\n"}, ""}, ScanCase{"digits_cut_by_text", {"#3x\n"}, {"#3x\n"}, ""},
        ScanCase{"block_with_nine_digit_length_never_ends", {"#9000000010abc\n"}, {}, "#9000000010abc\n"},
        ScanCase{"incomplete_tail_stays", {"A\nB"}, {"A\n"}, "B"}),
    [](const auto& info) { return std::string(info.param.name); });

// kCapacity - 3 bytes plus "abc" fill the ring exactly. The line feed never gets in, so nothing is
// complete, and a later line feed is refused as well.
TEST(MessageRing, AFullRingTakesOnlyWhatFits) {
    auto ring = std::make_unique<CMessageRing>();
    std::string big(CMessageRing::kCapacity - 3, 'x');
    EXPECT_EQ(ring->Append(big.data(), big.size()), CMessageRing::kCapacity - 3);
    EXPECT_EQ(ring->Append("abcdef\n", 7), 3);  // "abc" fits, the line feed is lost
    EXPECT_EQ(ring->Fill(), CMessageRing::kCapacity);
    EXPECT_FALSE(ring->Complete());
    EXPECT_EQ(ring->Append("\n", 1), 0);
}

// The filler's kCapacity - 4 bytes end in a line feed and are taken whole, leaving 4 bytes before
// the end. "*OPC" lands there and "?\n" wraps to the start.
TEST(MessageRing, MessagesWrapAroundTheEnd) {
    auto ring = std::make_unique<CMessageRing>();
    std::string filler(CMessageRing::kCapacity - 4, 'f');
    filler.back() = '\n';
    ASSERT_EQ(ring->Append(filler.data(), filler.size()), static_cast<int32_t>(filler.size()));
    std::vector<char> sink(filler.size());
    ASSERT_EQ(ring->Take(sink.data(), sink.size()), static_cast<int32_t>(filler.size()));
    // Positions are now 4 bytes before the end: this message wraps.
    ASSERT_EQ(ring->Append("*OPC?\n", 6), 6);
    ASSERT_TRUE(ring->Complete());
    // Zeroed so that the six bytes taken read as a terminated string.
    char out[8] = {};
    // Partial takes: a message longer than the count comes in pieces.
    EXPECT_EQ(ring->Take(out, 4), 4);
    EXPECT_TRUE(ring->Complete());
    EXPECT_EQ(ring->Take(out + 4, 4), 2);
    EXPECT_STREQ(out, "*OPC?\n");
    EXPECT_FALSE(ring->Complete());
    EXPECT_EQ(ring->Fill(), 0);
}

}  // namespace
