// The ring and its scanner: where the first complete message ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SCPI_core/MessageRing.h"

namespace {

using vinstr::CMessageRing;

struct ScanCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> messages;  // taken one after the other, whole
    std::string rest;                   // bytes left without a complete message
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class ScannerTest : public ::testing::TestWithParam<ScanCase> {};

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

// An answer of the size a REAL,64 trace of 100001 points makes: "#6800008",
// the data (line feeds among them) and the line feed that ends it.
std::string LongBlockMessage() {
    std::string message = "#6800008";
    for (int i = 0; i < 800008; ++i) message += static_cast<char>(i % 13 == 0 ? '\n' : 'a' + i % 26);
    return message + "\n";
}

TEST(MessageRing, MessagesThatFitNeverGrowIt) {
    auto ring = std::make_unique<CMessageRing>();
    std::string lines;
    while (lines.size() + 64 <= static_cast<std::size_t>(CMessageRing::kCapacity)) lines += std::string(63, 'l') + "\n";
    EXPECT_EQ(ring->Append(lines.data(), lines.size()), static_cast<int32_t>(lines.size()));
    EXPECT_EQ(ring->Storage(), CMessageRing::kCapacity);
    EXPECT_EQ(ring->Messages(), lines.size() / 64);
}

TEST(MessageRing, ALongMessageGrowsTheRingAndItsMemoryComesBackOnceTaken) {
    auto ring = std::make_unique<CMessageRing>();
    ASSERT_EQ(ring->Append("*IDN?\n", 6), 6);  // a message before it: the long one does not start at 0
    const std::string message = LongBlockMessage();
    // In pieces, as the worker writes an answer.
    for (std::size_t at = 0; at < message.size(); at += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, message.size() - at);
        ASSERT_EQ(ring->Append(message.data() + at, n), static_cast<int32_t>(n));
    }
    EXPECT_GT(ring->Storage(), CMessageRing::kCapacity);
    EXPECT_EQ(ring->Messages(), 2u);
    char idn[16];
    ASSERT_EQ(ring->Take(idn, sizeof idn), 6);
    ASSERT_TRUE(ring->Complete());
    EXPECT_EQ(ring->Scanned(), static_cast<int32_t>(message.size()));
    // Read back as a VISA client does, 20480 bytes at a time.
    std::string got;
    std::vector<char> chunk(20480);
    bool end = false;
    while (!end) {
        const int32_t n = ring->Take(chunk.data(), chunk.size(), &end);
        ASSERT_GT(n, 0);
        got.append(chunk.data(), static_cast<std::size_t>(n));
        if (ring->Fill() <= CMessageRing::kCapacity) {
            EXPECT_EQ(ring->Storage(), CMessageRing::kCapacity);
        }
    }
    EXPECT_EQ(got, message);
    EXPECT_EQ(ring->Fill(), 0);
    EXPECT_FALSE(ring->Complete());
    EXPECT_EQ(ring->Storage(), CMessageRing::kCapacity);
}

TEST(MessageRing, ATakeTellsWhetherItReachedTheMessagesEnd) {
    auto ring = std::make_unique<CMessageRing>();
    ASSERT_EQ(ring->Append("#15a\nb\nc\n", 9), 9);
    char out[16] = {};
    bool end = true;
    // The count ends on a line feed inside the block: not the message's end.
    EXPECT_EQ(ring->Take(out, 5, &end), 5);
    EXPECT_FALSE(end);
    EXPECT_EQ(ring->Take(out + 5, 10, &end), 4);
    EXPECT_TRUE(end);
    EXPECT_STREQ(out, "#15a\nb\nc\n");
}

TEST(MessageRing, BeyondItsLargestSizeItTakesOnlyWhatFits) {
    auto ring = std::make_unique<CMessageRing>();
    const std::string big(CMessageRing::kMaxBytes - 3, 'x');
    EXPECT_EQ(ring->Append(big.data(), big.size()), CMessageRing::kMaxBytes - 3);
    EXPECT_EQ(ring->Append("abcdef\n", 7), 3);
    EXPECT_EQ(ring->Fill(), CMessageRing::kMaxBytes);
    EXPECT_FALSE(ring->Complete());
    // What an answer that cannot be completed leaves is dropped whole.
    ring->DropTail();
    EXPECT_EQ(ring->Fill(), 0);
    EXPECT_EQ(ring->Storage(), CMessageRing::kCapacity);
    ASSERT_EQ(ring->Append("ok\n", 3), 3);
    EXPECT_TRUE(ring->Complete());
}

// Input lines: one longer than the ring can ever hold is refused whole and
// stands as one empty message marked refused; the lines around it stay.
struct LineCase {
    const char* name;
    std::vector<std::string> (*writes)();  // built when the case runs: they are tens of megabytes
    std::vector<std::string> messages;     // taken in order; "<refused>" for the stand-in
};

// With its line feed one byte longer than the ring can hold.
std::string TooLong() {
    return std::string(CMessageRing::kMaxBytes, 'z');
}

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class LongLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LongLineTest, IsRefusedWholeAndTheLinesAroundItStay) {
    auto ring = std::make_unique<CMessageRing>();
    bool refused = false;
    for (const auto& w : GetParam().writes()) {
        const CMessageRing::SLineAppend appended = ring->AppendLines(w.data(), w.size());
        EXPECT_EQ(appended.consumed, static_cast<int32_t>(w.size()));
        refused = refused || appended.refused;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(ring->Storage(), CMessageRing::kCapacity);
    for (const auto& expected : GetParam().messages) {
        ASSERT_TRUE(ring->Complete()) << expected;
        std::string got(64, '\0');
        bool end = false, wasRefused = false;
        got.resize(static_cast<std::size_t>(ring->Take(got.data(), got.size(), &end, &wasRefused)));
        EXPECT_TRUE(end);
        EXPECT_EQ(wasRefused ? "<refused>" : got, expected);
    }
    EXPECT_FALSE(ring->Complete());
    EXPECT_EQ(ring->Fill(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongLineTest,
    ::testing::Values(LineCase{"in_one_write",
                               [] { return std::vector<std::string>{"A\n" + TooLong() + "\nB\n"}; },
                               {"A\n", "<refused>", "B\n"}},
                      LineCase{"over_several_writes",
                               [] {
                                   const std::string line = TooLong();
                                   return std::vector<std::string>{"A\n" + line.substr(0, 1000),
                                                                   line.substr(1000, 9000000),
                                                                   line.substr(9001000) + "zz", "\nB\n"};
                               },
                               {"A\n", "<refused>", "B\n"}},
                      // The refused line holds a block of 20000000 bytes full of line
                      // feeds: they neither end it nor become lines of their own.
                      LineCase{"block_with_line_feeds",
                               [] {
                                   return std::vector<std::string>{
                                       "LIST #820000000" + std::string(100, '\n'), TooLong(),
                                       std::string(20000000 - 100 - CMessageRing::kMaxBytes, '\n'), "\nB\n"};
                               },
                               {"<refused>", "B\n"}},
                      LineCase{"two_in_a_row",
                               [] { return std::vector<std::string>{TooLong() + "\n" + TooLong() + "\nB\n"}; },
                               {"<refused>", "<refused>", "B\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageRing, TheLongestLineFits) {
    auto ring = std::make_unique<CMessageRing>();
    const std::string line = std::string(CMessageRing::kMaxBytes - 1, 'y') + "\n";
    const CMessageRing::SLineAppend appended = ring->AppendLines(line.data(), line.size());
    EXPECT_EQ(appended.consumed, CMessageRing::kMaxBytes);
    EXPECT_FALSE(appended.refused);
    EXPECT_EQ(ring->Scanned(), CMessageRing::kMaxBytes);
}

TEST(MessageRing, LinesStopWhereTheRingIsFullOfOthers) {
    auto ring = std::make_unique<CMessageRing>();
    const std::string first = std::string(CMessageRing::kMaxBytes / 2, 'f') + "\n";
    ASSERT_EQ(ring->AppendLines(first.data(), first.size()).consumed, static_cast<int32_t>(first.size()));
    const std::string second = std::string(CMessageRing::kMaxBytes / 2 + 10, 's') + "\n";
    const CMessageRing::SLineAppend part = ring->AppendLines(second.data(), second.size());
    EXPECT_FALSE(part.refused);
    EXPECT_EQ(part.consumed, CMessageRing::kMaxBytes - static_cast<int32_t>(first.size()));
    // Once the first line is taken the rest fits.
    std::vector<char> sink(first.size());
    ASSERT_EQ(ring->Take(sink.data(), sink.size()), static_cast<int32_t>(first.size()));
    const std::size_t at = static_cast<std::size_t>(part.consumed);
    EXPECT_EQ(ring->AppendLines(second.data() + at, second.size() - at).consumed,
              static_cast<int32_t>(second.size() - at));
    EXPECT_EQ(ring->Scanned(), static_cast<int32_t>(second.size()));
}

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
