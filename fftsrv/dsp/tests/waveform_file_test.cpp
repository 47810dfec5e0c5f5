// Waveform files written into a temporary folder and read back byte for
// byte: ".bin" and ".qwv" in any letter case, the refusals and their
// statuses, replacement of an existing file, failed writes that leave
// nothing behind, paths used exactly as given, and the UTF-16 path of the
// wire through the demodulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AnalyserTestSupport.h"
#include "dsp/AnalogDemodulation.h"
#include "dsp/AnalyserWindow.h"
#include "dsp/WaveformFile.h"
#include "protocol/codes.h"

namespace {

namespace fs = std::filesystem;

// Three complex samples.
const std::vector<double> kSamples = {1.0, -2.0, 0.5, 0.25, 1e-3, -7.0};

// The samples as the file holds them: scaled, little-endian doubles.
std::string EncodedSamples(const std::vector<double>& samples) {
    // Each double is multiplied by the square root of kTonePowerFactor, and its bit pattern is
    // written least significant byte first, eight bytes per value. The result does not depend on
    // the host's byte order, so kSamples' six values always give 48 bytes.
    std::string out;
    const double scale = std::sqrt(dsp::kTonePowerFactor);
    for (const double v : samples) {
        const uint64_t bits = std::bit_cast<uint64_t>(v * scale);
        for (int b = 0; b < 8; ++b) out += static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    return out;
}

// The same header goes to both formats. A ".bin" file ignores it, while ".qwv" prints 100e6 as
// 100000000 and -10.5 as -10.50 with two decimals.
dsp::SQwvHeader Header() {
    dsp::SQwvHeader h;
    h.date = "2024-05-01;13:45:07";
    h.comment = "VA7M-101";
    h.clockHz = 781250;
    h.frequencyHz = 100e6;
    h.powerDbm = -10.5;
    return h;
}

// Each UTF-16 code unit is written low byte then high byte, as on the wire. Surrogate pairs stay
// two units, and no terminator is added, so the result is always 2 * text.size() bytes.
std::vector<uint8_t> Utf16(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (const char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// An ASCII path as UTF-16.
std::u16string Widen(const std::string& ascii) {
    // Each char becomes one code unit of the same value, so only ASCII paths keep their meaning.
    return std::u16string(ascii.begin(), ascii.end());
}

// Each test gets its own folder, created in SetUp and removed in TearDown, so the tests' listings
// never see each other's files.
class WaveformFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Parameterised test names contain '/', which would make a nested path. The random suffix
        // keeps a rerun of the same test out of an earlier folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        std::random_device rd;
        dir = fs::temp_directory_path() / ("waveform_" + name + "_" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Binary mode makes the comparison byte for byte. A missing file reads as an empty string.
    static std::string ReadAll(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // Only the direct entries of the folder are listed. Comparing whole sets shows that no
    // temporary or side file was left next to the target.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir;
};

// ---- formats ----

class BinExtensionTest : public WaveformFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BinExtensionTest, WritesTheScaledSamplesAlone) {
    // The parameter is the extension, so ".bin" is recognised whatever its letter case.
    const fs::path p = dir / (std::string("wave") + GetParam());
    ASSERT_EQ(dsp::WriteWaveformFile(p.string(), kSamples, Header()), protocol::DK_NO_ERROR);
    EXPECT_EQ(ReadAll(p), EncodedSamples(kSamples));
    EXPECT_EQ(Listing(), (std::set<std::string>{p.filename().string()}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BinExtensionTest, ::testing::Values(".bin", ".BIN", ".Bin"));

class QwvExtensionTest : public WaveformFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QwvExtensionTest, WritesTheHeaderThenTheSamples) {
    const fs::path p = dir / (std::string("wave") + GetParam());
    ASSERT_EQ(dsp::WriteWaveformFile(p.string(), kSamples, Header()), protocol::DK_NO_ERROR);
    // SAMPLES counts complex pairs, so six doubles give 3. The WAVEFORM length is 16 bytes per
    // pair plus one for '#', so 16 * 3 + 1 = 49, followed by the raw bytes and a closing brace.
    const std::string expected =
        "{TYPE: QWVD}{DATE: 2024-05-01;13:45:07}{COMMENT: VA7M-101}{CLOCK: 781250}{FREQUENCY: 100000000}"
        "{POWER: -10.50}{SCALING FACTOR: 1}{SAMPLES: 3}{WAVEFORM-49: #" +
        EncodedSamples(kSamples) + "}";
    EXPECT_EQ(ReadAll(p), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, QwvExtensionTest, ::testing::Values(".qwv", ".QWV"));

TEST(QwvHeader, FieldsFollowEachOtherAndCommentIsOmittedWhenEmpty) {
    dsp::SQwvHeader h = Header();
    h.comment.clear();
    // With the comment cleared, its field is left out. 781250.1234 shows three decimals as
    // 781250.123, the tiny fraction on the frequency rounds away to an integer, and 3 has no
    // decimals. 16 * 1000 + 1 gives 16001.
    h.clockHz = 781250.1234;
    h.frequencyHz = 2.4e9 + 0.0005;
    h.powerDbm = 3;
    EXPECT_EQ(dsp::QwvHeaderText(h, 1000),
              "{TYPE: QWVD}{DATE: 2024-05-01;13:45:07}{CLOCK: 781250.123}{FREQUENCY: 2400000000}{POWER: 3}"
              "{SCALING FACTOR: 1}{SAMPLES: 1000}{WAVEFORM-16001: #");
}

// One row of the number formatting: value x, the decimals allowed, and the exact text expected.
struct SNumberRow {
    const char* name;
    double x;
    int decimals;
    const char* text;
};

void PrintTo(const SNumberRow& c, std::ostream* os) {
    *os << c.name;
}

class QwvNumberTest : public ::testing::TestWithParam<SNumberRow> {};

// The rows fix the rule. A fraction that vanishes at the given decimals gives the whole number, so
// 781250.0004 gives 781250 and -0.004 gives 0 with no sign. Any other fraction prints all its
// decimals, even when rounding carries into the integer part, so 999.9996 gives 1000.000.
TEST_P(QwvNumberTest, IntegerUnlessTheFractionShows) {
    EXPECT_EQ(dsp::FormatQwvNumber(GetParam().x, GetParam().decimals), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QwvNumberTest,
    ::testing::Values(SNumberRow{"whole", 781250, 3, "781250"}, SNumberRow{"tinyFraction", 781250.0004, 3, "781250"},
                      SNumberRow{"half", 781250.5, 3, "781250.500"}, SNumberRow{"roundsUp", 1000.0016, 3, "1000.002"},
                      SNumberRow{"nearlyWhole", 999.9996, 3, "1000.000"},
                      SNumberRow{"negativePower", -10.5, 2, "-10.50"}, SNumberRow{"negativeWhole", -10, 2, "-10"},
                      SNumberRow{"negativeRoundsAway", -0.125, 2, "-0.13"}, SNumberRow{"negativeTiny", -0.004, 2, "0"},
                      SNumberRow{"gigahertz", 2.4e9 + 0.25, 3, "2400000000.250"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the shape is checked, since the value is the current local time: digits where the form has
// 'd', and the exact separators, 19 characters in all.
TEST(LocalDateTime, DateAndTimeSeparatedBySemicolon) {
    const std::string text = dsp::LocalDateTimeText();
    const std::string form = "dddd-dd-dd;dd:dd:dd";
    ASSERT_EQ(text.size(), form.size()) << text;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == 'd') {
            EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
        } else {
            EXPECT_EQ(text[i], form[i]) << text;
        }
    }
}

// ---- refusals ----

struct SRefusalRow {
    const char* name;
    const char* path;  // relative to the test's folder; "" for a bare name
    bool samples;
    int16_t status;
};

void PrintTo(const SRefusalRow& c, std::ostream* os) {
    *os << c.name;
}

class WaveformRefusalTest : public WaveformFileTest, public ::testing::WithParamInterface<SRefusalRow> {};

TEST_P(WaveformRefusalTest, StatusAndNoFile) {
    const SRefusalRow& r = GetParam();
    // The plain file exists before the listing is taken. The folderIsAFile row then meets a file
    // where a folder is expected, and the file stays part of "before".
    std::ofstream(dir / "plain.txt") << "not a folder";
    const std::set<std::string> before = Listing();
    // A path starting with "bare:" is passed with those five characters stripped, as a name with
    // no folder. Every other path is joined to the test's folder.
    const std::string path =
        std::string(r.path).rfind("bare:", 0) == 0 ? std::string(r.path + 5) : (dir / r.path).string();
    const std::vector<double> none;
    // The noWaveformTxt row shows that an empty waveform gives SE_NO_DATA even for an unsupported
    // extension, so missing data outranks the format check.
    EXPECT_EQ(dsp::WriteWaveformFile(path, r.samples ? kSamples : none, Header()), r.status);
    EXPECT_EQ(Listing(), before);
    if (std::string(r.path).rfind("bare:", 0) == 0) {
        // A bare name would land in the working directory, which Listing does not cover, so it is
        // checked there directly.
        EXPECT_FALSE(fs::exists(path));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WaveformRefusalTest,
    ::testing::Values(SRefusalRow{"txt", "wave.txt", true, protocol::SE_NSUP_FILE_FORMAT},
                      SRefusalRow{"noExtension", "wave", true, protocol::SE_NSUP_FILE_FORMAT},
                      SRefusalRow{"binInName", "wave.bin.txt", true, protocol::SE_NSUP_FILE_FORMAT},
                      SRefusalRow{"folderPath", "sub/", true, protocol::SE_PATH_NOTFOUND},
                      SRefusalRow{"missingFolder", "missing/wave.bin", true, protocol::SE_PATH_NOTFOUND},
                      SRefusalRow{"folderIsAFile", "plain.txt/wave.bin", true, protocol::SE_PATH_NOTFOUND},
                      SRefusalRow{"bareName", "bare:waveform_bare_name_test.bin", true, protocol::SE_PATH_NOTFOUND},
                      SRefusalRow{"noWaveform", "wave.bin", false, protocol::SE_NO_DATA},
                      SRefusalRow{"noWaveformTxt", "wave.txt", false, protocol::SE_NO_DATA}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- replacing and failing ----

TEST_F(WaveformFileTest, AnExistingFileIsReplacedWhole) {
    const fs::path p = dir / "wave.bin";
    // The old file is longer than the 48 bytes written. If the old file were not replaced whole,
    // its tail would show in the comparison.
    std::ofstream(p, std::ios::binary) << std::string(1000, 'x');
    ASSERT_EQ(dsp::WriteWaveformFile(p.string(), kSamples, Header()), protocol::DK_NO_ERROR);
    EXPECT_EQ(ReadAll(p), EncodedSamples(kSamples));
    EXPECT_EQ(Listing(), (std::set<std::string>{"wave.bin"}));
}

TEST_F(WaveformFileTest, AFailedWriteLeavesNothingBehind) {
    // The name is taken by a folder: the complete file cannot replace it.
    fs::create_directory(dir / "wave.qwv");
    std::ofstream(dir / "wave.qwv" / "inside") << "kept";
    // Besides the status, the folder and its contents must be unchanged, and no partial or
    // temporary file may appear beside it.
    EXPECT_EQ(dsp::WriteWaveformFile((dir / "wave.qwv").string(), kSamples, Header()), protocol::SE_WRITE_FILE_ERROR);
    EXPECT_EQ(Listing(), (std::set<std::string>{"wave.qwv"}));
    EXPECT_TRUE(fs::is_directory(dir / "wave.qwv"));
    EXPECT_EQ(ReadAll(dir / "wave.qwv" / "inside"), "kept");
    // A folder where no file can be created.
    EXPECT_EQ(dsp::WriteWaveformFile("/proc/self/wave.bin", kSamples, Header()), protocol::SE_WRITE_FILE_ERROR);
    EXPECT_FALSE(fs::exists("/proc/self/wave.bin"));
}

TEST_F(WaveformFileTest, ANameOfTheLongestLengthIsWritten) {
    // 251 characters plus ".bin" makes a name of 255 characters, a common limit for one path
    // component.
    const std::string name = std::string(255 - 4, 'w') + ".bin";
    ASSERT_EQ(dsp::WriteWaveformFile((dir / name).string(), kSamples, Header()), protocol::DK_NO_ERROR);
    EXPECT_EQ(Listing(), (std::set<std::string>{name}));
}

TEST_F(WaveformFileTest, ThePathIsUsedExactlyAsGiven) {
    // The shell characters are taken literally: exactly this name appears, and no "injected" file
    // is created in the working directory.
    const std::string name = "$HOME ~ `id` $(touch injected) * ; 'q' \"d\".bin";
    ASSERT_EQ(dsp::WriteWaveformFile((dir / name).string(), kSamples, Header()), protocol::DK_NO_ERROR);
    EXPECT_EQ(Listing(), (std::set<std::string>{name}));
    EXPECT_FALSE(fs::exists("injected"));
    // "~" is a folder name like any other.
    EXPECT_EQ(dsp::WriteWaveformFile("~/waveform_never_written.bin", kSamples, Header()), protocol::SE_PATH_NOTFOUND);
}

// ---- UTF-16 paths ----

struct SUtf16Row {
    const char* name;
    std::vector<uint8_t> bytes;
    // nullopt means the bytes are refused rather than converted.
    std::optional<std::string> utf8;
};

void PrintTo(const SUtf16Row& c, std::ostream* os) {
    *os << c.name;
}

class Utf16PathTest : public ::testing::TestWithParam<SUtf16Row> {};

TEST_P(Utf16PathTest, BecomesUtf8OrIsRefused) {
    // The rows show the rules. Conversion stops at the first NUL unit, and empty input gives an
    // empty string. An odd byte count, an unpaired high or low surrogate, or a high surrogate at
    // the end gives nullopt.
    EXPECT_EQ(dsp::Utf16LeToUtf8(GetParam().bytes), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Utf16PathTest,
    ::testing::Values(SUtf16Row{"ascii", Utf16(u"/tmp/a.bin"), "/tmp/a.bin"},
                      SUtf16Row{"cyrillic", Utf16(u"/tmp/данные.qwv"),
                                "/tmp/\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.qwv"},
                      SUtf16Row{"threeBytes", Utf16(u"\u20AC"), "\xE2\x82\xAC"},
                      SUtf16Row{"surrogatePair", Utf16(u"\U0001F600"), "\xF0\x9F\x98\x80"},
                      SUtf16Row{"endsAtTerminator", Utf16(std::u16string(u"/a.bin\0junk", 11)), "/a.bin"},
                      SUtf16Row{"empty", {}, ""}, SUtf16Row{"oddByte", {'/', 0, 'a'}, std::nullopt},
                      SUtf16Row{"loneHigh", {0x3D, 0xD8, 'a', 0}, std::nullopt},
                      SUtf16Row{"highAtEnd", {'a', 0, 0x3D, 0xD8}, std::nullopt},
                      SUtf16Row{"loneLow", {0x00, 0xDE, 'a', 0}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- through the demodulator ----

class DemodulatorFileTest : public WaveformFileTest {
protected:
    // The source buffer is sized from the derived lengths, and CalcParams must succeed. Only then
    // is the record filled: runSamples complex samples with real part 0.001 * n and imaginary part
    // 1, and zeros after them.
    void Demodulate() {
        settings.sampleRate = 781250;
        settings.sweepTime = 1e-3;
        settings.referenceLevel = -10.5;
        plan.nadc = 1465;
        plan.lastTuned = 100e6;
        demod.rbw = 1000;
        demod.demodSpecPoints = 11;
        demod.demodSpecStep = 1000;
        demod.demodSpecStop = 10000;
        const dsp::SDemodLengths l = dsp::DeriveDemodLengths(781250, demod.rbw, settings.sweepTime, plan.nadc);
        buffers.m_pSrcData.assign(static_cast<std::size_t>(2 * l.SourceComplexCount()), 0.0);
        demodulator = std::make_unique<dsp::CAnalogDemodulation>(settings, plan, buffers, demod,
                                                                 analyser_test::CoreEntryPoints());
        ASSERT_EQ(demodulator->CalcParams(), 0);
        for (int64_t n = 0; n < l.runSamples; ++n) {
            buffers.m_pSrcData[2 * n] = 0.001 * static_cast<double>(n);
            buffers.m_pSrcData[2 * n + 1] = 1;
        }
    }

    dsp::SAcquisitionSettings settings;
    dsp::SPlan plan;
    dsp::SProcessingBuffers buffers;
    dsp::SDemodSettings demod;
    std::unique_ptr<dsp::CAnalogDemodulation> demodulator;
};

TEST_F(DemodulatorFileTest, WritesTheRecordsWaveformPartFromTheWirePath) {
    Demodulate();
    const std::u16string path = Widen((dir / "").string()) + u"данные.qwv";
    // Before any Run there is no waveform, so even a good path gets SE_NO_DATA and no file.
    EXPECT_EQ(demodulator->WriteWaveform(Utf16(path), "VA7", "2024-05-01;13:45:07"), protocol::SE_NO_DATA);
    ASSERT_EQ(demodulator->Run({}), dsp::EDemodRun::Done);
    ASSERT_EQ(demodulator->WriteWaveform(Utf16(path), "VA7", "2024-05-01;13:45:07"), protocol::DK_NO_ERROR);

    // The H samples from (J - H)/2 on, as the record holds them after filtering.
    const dsp::SDemodLengths& l = demodulator->Plan().lengths;
    // The file holds the middle H of the J acquired samples, starting at (J - H) / 2. The expected
    // bytes are cut from the record at that offset.
    const int64_t o = (l.acqSamples - l.samples) / 2;
    const std::vector<double> part(buffers.m_pSrcData.begin() + 2 * o,
                                   buffers.m_pSrcData.begin() + 2 * (o + l.samples));
    const std::string h = std::to_string(l.samples);
    const std::string expected =
        "{TYPE: QWVD}{DATE: 2024-05-01;13:45:07}{COMMENT: VA7}{CLOCK: 781250}"
        "{FREQUENCY: 100000000}{POWER: -10.50}{SCALING FACTOR: 1}{SAMPLES: " +
        h + "}{WAVEFORM-" + std::to_string(16 * l.samples + 1) + ": #" + EncodedSamples(part) + "}";
    EXPECT_EQ(ReadAll(dir / "данные.qwv"), expected);
    EXPECT_EQ(part[0], 0.001 * static_cast<double>(o));  // the record itself is not scaled
}

TEST_F(DemodulatorFileTest, MalformedPathsAreRefused) {
    Demodulate();
    ASSERT_EQ(demodulator->Run({}), dsp::EDemodRun::Done);
    // Four paths are refused with DK_PARAMETER_INCORRECT: no bytes at all, a lone NUL unit that
    // converts to an empty path, an odd byte count, and a path over 4096 characters. Unlike
    // Utf16LeToUtf8, which returns "" for empty input, WriteWaveform refuses an empty path.
    EXPECT_EQ(demodulator->WriteWaveform({}, ""), protocol::DK_PARAMETER_INCORRECT);
    EXPECT_EQ(demodulator->WriteWaveform(Utf16(std::u16string(1, u'\0')), ""), protocol::DK_PARAMETER_INCORRECT);
    const std::vector<uint8_t> oddLength = {'/', 0, 'a'};
    EXPECT_EQ(demodulator->WriteWaveform(oddLength, ""), protocol::DK_PARAMETER_INCORRECT);
    const std::u16string longPath = Widen((dir / "").string()) + std::u16string(4096, u'a') + u".bin";
    EXPECT_EQ(demodulator->WriteWaveform(Utf16(longPath), ""), protocol::DK_PARAMETER_INCORRECT);
    // None of the refused paths created anything in the folder.
    EXPECT_TRUE(Listing().empty());
    // After planning the waveform of the last run is gone.
    ASSERT_EQ(demodulator->CalcParams(), 0);
    // A valid path now gets SE_NO_DATA, because planning dropped the earlier run's record.
    EXPECT_EQ(demodulator->WriteWaveform(Utf16(Widen((dir / "wave.bin").string())), ""), protocol::SE_NO_DATA);
}

}  // namespace
