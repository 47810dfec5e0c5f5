/*
 * Turns a printf-style format and a va_list into one output string, and separately reads the
 * numeric answer to a status-byte query. FormatWrite walks the format itself and copies plain text
 * as it goes. It strips the length modifiers from each conversion and hands the conversion to
 * AppendFormatted with exactly one argument, read at the width those modifiers name.
 * AppendFormatted measures the text with snprintf first, then writes it straight into the string's
 * tail. ParseStatusByte shares no state with the formatter.
 */
#include "src/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace instlink {
namespace {

// snprintf of one conversion, appended whole whatever its width.
template <typename T>
bool AppendFormatted(std::string* out, const std::string& conversionText, T value) {
    // A first call with a null buffer and size 0 only counts the characters the conversion will
    // produce.
    const int needed = std::snprintf(nullptr, 0, conversionText.c_str(), value);
    // A negative count is an encoding error, which the caller turns into VI_ERROR_INV_FMT.
    if (needed < 0) return false;
    const std::size_t at = out->size();
    // This is one byte more than needed, because snprintf always writes a terminating NUL; the
    // resize after the write drops it again, so out never keeps it.
    out->resize(at + static_cast<std::size_t>(needed) + 1);
    std::snprintf(out->data() + at, static_cast<std::size_t>(needed) + 1, conversionText.c_str(), value);
    out->resize(at + static_cast<std::size_t>(needed));
    return true;
}

}  // namespace

ViStatus FormatWrite(const char* format, VaArgs& args, std::string* out) {
    if (!format) return VI_ERROR_USER_BUF;
    // The output is rebuilt from empty; on an error it keeps whatever was formatted before the
    // failing conversion.
    out->clear();
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out->push_back(*p++);
            continue;
        }
        if (p[1] == '%') {
            out->push_back('%');
            p += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        const char* start = p++;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        // A '*' width or precision would need an extra int argument, and each conversion here is
        // handed exactly one value.
        if (*p == '*') return VI_ERROR_NSUP_FMT;
        int longs = 0;
        bool half = false, size = false;
        while (*p == 'l' || *p == 'h' || *p == 'z') {
            if (*p == 'l') ++longs;
            if (*p == 'h') half = true;
            if (*p == 'z') size = true;
            ++p;
        }
        const char conversion = *p;
        // A format that ends inside a conversion, such as "abc%-5", has no conversion letter.
        if (conversion == '\0') return VI_ERROR_INV_FMT;
        ++p;
        // The conversion ("%", flags, width, precision, letter) without its length modifiers, re-assembled for
        // snprintf.
        std::string conversionText(start, p);
        // Flags, width and precision never contain l, h or z, so only the modifiers between them
        // and the letter are removed: "%-08lx" becomes "%-08x".
        conversionText.erase(std::remove_if(conversionText.begin() + 1, conversionText.end() - 1,
                                            [](char c) { return c == 'l' || c == 'h' || c == 'z'; }),
                             conversionText.end() - 1);
        bool ok = true;
        switch (conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                // Every integer is printed through a long long conversion, so "%5x" becomes
                // "%5llx", and the value read below is widened to match.
                const std::string wide = conversionText.substr(0, conversionText.size() - 1) + "ll" + conversion;
                long long value;
                if (size)
                    value = static_cast<long long>(va_arg(args.ap, std::size_t));
                else if (longs >= 2)
                    value = va_arg(args.ap, long long);
                else if (longs == 1)
                    value = va_arg(args.ap, long);
                else
                    value = va_arg(args.ap, int);
                const bool isSigned = conversion == 'd' || conversion == 'i';
                // The value is narrowed again after the widening read: "%hu" with 65537 gives 1,
                // and a plain "%x" with -1 gives ffffffff (with a 32-bit unsigned) rather than the
                // 64-bit pattern %llx would print for -1.
                if (half)
                    value = isSigned ? static_cast<short>(value) : static_cast<unsigned short>(value);
                else if (longs == 0 && !size && !isSigned)
                    value = static_cast<unsigned>(value);
                ok = AppendFormatted(out, wide, value);
                break;
            }
            case 'c':
                // A char argument arrives promoted to int through the va_list.
                ok = AppendFormatted(out, conversionText, va_arg(args.ap, int));
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
                // "%lf" and "%f" both read a double, since the l was stripped above.
                ok = AppendFormatted(out, conversionText, va_arg(args.ap, double));
                break;
            case 's': {
                const char* text = va_arg(args.ap, const char*);
                // A null string pointer is refused rather than passed to snprintf.
                if (!text) return VI_ERROR_USER_BUF;
                ok = AppendFormatted(out, conversionText, text);
                break;
            }
            default:
                // Any other letter, such as p or n, is refused; the arguments already consumed
                // stay consumed.
                return VI_ERROR_NSUP_FMT;
        }
        if (!ok) return VI_ERROR_INV_FMT;
    }
    return VI_SUCCESS;
}

// Any run of trailing CR and LF is removed first, so "+12\r\n" reads as 12.
bool ParseStatusByte(std::string_view answer, ViUInt16* statusByte) {
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.remove_suffix(1);
    if (!answer.empty() && answer.front() == '+') answer.remove_prefix(1);
    // At most three digits keeps the running value below 1000, so the loop cannot overflow; "-1",
    // "" and "0012" are all refused.
    if (answer.empty() || answer.size() > 3) return false;
    unsigned value = 0;
    for (char c : answer) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Three digits can still exceed a byte, so "256" is refused.
    if (value > 255) return false;
    *statusByte = static_cast<ViUInt16>(value);
    return true;
}

}  // namespace instlink
