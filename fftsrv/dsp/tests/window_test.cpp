// The record window against its formula evaluated in long double, its folded
// normalisation (tone power and noise bandwidth), and the per-user record of
// what each window array was computed for.
#include "dsp/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace dsp {
namespace {

// The window's values by the formula, in long double, unscaled.
std::vector<long double> Reference(std::size_t n) {
    std::vector<long double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const long double t =
            n > 1 ? static_cast<long double>(i) * (6.283185306L / static_cast<long double>(n - 1)) : 0;
        w[i] = 0.3635819L - 0.4891775L * std::cos(t) + 0.1365995L * std::cos(2 * t) - 0.0106411L * std::cos(3 * t);
    }
    return w;
}

class WindowSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WindowSizes, ValuesAreTheFormulaScaledSoThatAToneGivesTheContractPower) {
    const std::size_t n = GetParam();
    const float scale = static_cast<float>(1.0 / static_cast<double>(n) / static_cast<double>(n)) * (1.0f / 3.0f);
    std::vector<double> w(n);
    ComputeWindow(w, scale);
    const auto ref = Reference(n);
    long double sum = 0;
    for (long double x : ref) sum += x;
    const long double k = std::sqrt(static_cast<long double>(scale) * 0.5L * 0.3635819L) / (sum / n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(w[i], static_cast<double>(ref[i] * k), 1e-15) << "i=" << i;

    // A complex tone of amplitude A on a bin: |sum A w|^2 = kTonePowerFactor A^2 / averages (3 here).
    const double amplitude = 1000;
    double windowed = 0;
    for (double x : w) windowed += amplitude * x;
    EXPECT_NEAR(windowed * windowed / (kTonePowerFactor * amplitude * amplitude / 3.0), 1.0, 1e-6);
}

// Sizes: one sample, odd, prime, powers of two and the records of the
// planning figures (1465 for 1 kHz at 781250 Hz).
INSTANTIATE_TEST_SUITE_P(Sizes, WindowSizes, ::testing::Values(1, 2, 3, 17, 1024, 1465, 4099));

TEST(Window, NoiseBandwidthIsAbout1point054RbwForTheRecordLengthOfTheRbw) {
    const double sampleRate = 781250, rbw = 1000;
    const std::size_t nadc = 1465;  // 1.875 * Fs / RBW, rounded
    std::vector<double> w(nadc);
    ComputeWindow(w, 1.0f);
    double sum = 0, squares = 0;
    for (double x : w) {
        sum += x;
        squares += x * x;
    }
    const double enbwBins = static_cast<double>(nadc) * squares / (sum * sum);
    EXPECT_NEAR(enbwBins, kWindowNoiseBandwidthBins, 2e-3);
    const double enbwHz = enbwBins * sampleRate / static_cast<double>(nadc);
    EXPECT_NEAR(enbwHz / rbw, 1.054, 2e-3);
}

TEST(Window, ApplyComputesOnceAndAgainWhenArrayLengthOrScaleChanges) {
    std::vector<double> window(8, 0.0);
    SWindowRecord record;
    std::vector<double> data(16, 1.0);
    EXPECT_EQ(ApplyWindow(data, window, 8, 0.5f, record), 8u);
    EXPECT_EQ(record.n, 8u);
    EXPECT_EQ(record.array, window.data());
    EXPECT_EQ(record.scale, 0.5f);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(data[2 * i], window[i]);
        EXPECT_EQ(data[2 * i + 1], window[i]);
    }

    // Same array, n and scale: the stored values are used as they are.
    window[3] = 7.0;
    std::vector<double> again(16, 1.0);
    ApplyWindow(again, window, 8, 0.5f, record);
    EXPECT_EQ(again[6], 7.0);

    // Another scale, another n, a record marked not computed, another array:
    // computed afresh each time.
    ApplyWindow(again, window, 8, 0.25f, record);
    EXPECT_NE(window[3], 7.0);
    window[3] = 7.0;
    ApplyWindow(again, window, 7, 0.25f, record);
    EXPECT_NE(window[3], 7.0);
    EXPECT_EQ(record.n, 7u);
    window[3] = 7.0;
    record.n = 0;
    ApplyWindow(again, window, 7, 0.25f, record);
    EXPECT_NE(window[3], 7.0);
    std::vector<double> moved = window;
    moved[3] = 7.0;
    ApplyWindow(again, moved, 7, 0.25f, record);
    EXPECT_NE(moved[3], 7.0);
    EXPECT_EQ(record.array, moved.data());
}

// The record holds any values and may start anywhere (one double off a
// 16-byte boundary): each part comes out as the product with its sample's
// window value, bit for bit, and nothing beside the record changes.
TEST(Window, EachPartIsExactlyTheScalarProduct) {
    struct Row {
        std::size_t n;
        std::size_t offsetDoubles;
    };
    constexpr Row kRows[] = {{1, 0}, {2, 1}, {7, 0}, {7, 1}, {2048, 1}};
    for (const Row& row : kRows) {
        std::vector<double> window(row.n, 0.0);
        SWindowRecord record;
        std::vector<double> storage(2 * row.n + row.offsetDoubles + 2);
        for (std::size_t i = 0; i < storage.size(); ++i)
            storage[i] = std::ldexp(static_cast<double>(i % 97) - 48.3, static_cast<int>(i % 9) - 4);
        const std::vector<double> before = storage;
        const std::span<double> data = std::span<double>(storage).subspan(row.offsetDoubles, 2 * row.n);
        ASSERT_EQ(ApplyWindow(data, window, row.n, 0.5f, record), row.n);
        for (std::size_t i = 0; i < storage.size(); ++i) {
            const std::size_t k = i - row.offsetDoubles;
            const bool inside = i >= row.offsetDoubles && k < 2 * row.n;
            EXPECT_EQ(storage[i], inside ? before[i] * window[k / 2] : before[i]) << "n " << row.n << " at " << i;
        }
    }
}

TEST(Window, NeverTouchesBeyondItsSpans) {
    std::vector<double> window(4, 0.0);
    std::vector<double> data(2 * 6 + 2, 1.0);  // 6 samples and a guard sample
    SWindowRecord record;
    // n larger than the window: 4 samples windowed, the rest untouched.
    EXPECT_EQ(ApplyWindow(std::span<double>(data).first(12), window, 10, 1.0f, record), 4u);
    for (std::size_t i = 8; i < data.size(); ++i) EXPECT_EQ(data[i], 1.0) << i;
    // n larger than the data.
    std::vector<double> big(10, 0.0);
    std::vector<double> small(6, 1.0);
    EXPECT_EQ(ApplyWindow(small, big, 10, 1.0f, record), 3u);
}

TEST(Window, OneSampleIsFinite) {
    std::vector<double> w(1);
    ComputeWindow(w, 1.0f);
    EXPECT_TRUE(std::isfinite(w[0]));
    EXPECT_NEAR(w[0] * w[0], kTonePowerFactor, 1e-12);
}

}  // namespace
}  // namespace dsp
