#include "SCPI_core/Parser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "SCPI_core/Errors.h"
#include "SCPI_core/Render.h"

namespace vinstr::scpi {
namespace {

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Walks `text` from `from`, calling visit(i) for every byte outside quotes
// and blocks; quotes and blocks are skipped whole. A quoted string ends only
// at the quote that opened it: the other quote character inside it is an
// ordinary character ("it's", 'say "hi"'). `visit` returns false to stop.
// Stops at `end`.
template <typename Visit>
void ForEachOutside(const std::string& text, std::size_t from, std::size_t end, Visit visit) {
    char openQuote = 0;  // the quote character of the string being walked, 0 outside
    for (std::size_t i = from; i < end;) {
        const char c = text[i];
        if (openQuote == 0 && c == '#') {
            const std::size_t block = BlockLength(text, i);
            if (block) {
                i += block;
                continue;
            }
        }
        if (IsQuote(c) && (openQuote == 0 || c == openQuote)) {
            openQuote = openQuote == 0 ? c : 0;
            ++i;
            continue;
        }
        if (openQuote == 0 && !visit(i)) return;
        ++i;
    }
}

bool KeywordMatches(const std::string& lowerToken, const char* keyword, int32_t shortLength) {
    if (lowerToken == keyword) return true;
    return shortLength >= 0 && lowerToken.size() == static_cast<std::size_t>(shortLength) &&
           std::strncmp(lowerToken.c_str(), keyword, static_cast<std::size_t>(shortLength)) == 0;
}

// Walks the ascending positions of one separator: NextFrom(from) is the
// first at or after `from`, npos when none remains. `from` only grows from
// call to call, so the cursor never steps back.
class SeparatorCursor {
public:
    explicit SeparatorCursor(const std::vector<std::size_t>& positions) : m_positions(positions) {}
    std::size_t NextFrom(std::size_t from) {
        while (m_next < m_positions.size() && m_positions[m_next] < from) ++m_next;
        return m_next < m_positions.size() ? m_positions[m_next] : std::string::npos;
    }

private:
    const std::vector<std::size_t>& m_positions;
    std::size_t m_next = 0;
};

// Where the search for a command starts: the level and parent of the header
// matched last in the line.
struct Path {
    int level = 0;
    int parentId = -1;
    // The numeric suffix given at each level of that header (0: none), so
    // that a relative header keeps its ancestors' suffixes: after
    // "CALC:MARK2:FUNC:DOM:USER:STAR 1GHZ", "STOP 2GHZ" is marker 2's.
    std::vector<int32_t> suffixes;
};

class CommandRunner {
public:
    CommandRunner(CommandTree tree, sCommand& command, IScpiDevice& device)
        : m_tree(tree), m_cmd(command), m_device(device) {}

    std::string Token(std::size_t i) const {
        const sSubString& t = m_cmd.tokens[i];
        return m_cmd.text.substr(static_cast<std::size_t>(t.start), static_cast<std::size_t>(t.length));
    }
    std::string KeywordOf(std::size_t i) const {
        const sSubString& t = m_cmd.tokens[i];
        return Lower(m_cmd.text.substr(static_cast<std::size_t>(t.start), static_cast<std::size_t>(t.keywordLength)));
    }

    // Matching a header: node N at `level` against header token t.
    bool Match(const sTreeNode& node, std::size_t level, std::size_t t, const sTreeNode** executed,
               std::size_t* executedLevel) {
        if (m_tokenAtLevel.size() <= level) m_tokenAtLevel.resize(level + 1, -1);
        if (!KeywordMatches(KeywordOf(t), node.keyword, node.shortLength)) {
            if (!node.optional) return false;
            m_tokenAtLevel[level] = -1;  // an optional keyword left out
            for (const sTreeNode* child : Children(m_tree, level, node))
                if (Match(*child, level + 1, t, executed, executedLevel)) return true;
            return false;
        }
        m_tokenAtLevel[level] = static_cast<int>(t);
        if (t + 1 < static_cast<std::size_t>(m_cmd.headerCount)) {
            for (const sTreeNode* child : Children(m_tree, level, node))
                if (Match(*child, level + 1, t + 1, executed, executedLevel)) return true;
            return false;
        }
        m_cmd.tokens[t].consumed = 1;
        const int32_t form = m_cmd.query ? kQueryForm : kSetForm;
        if (!node.handler || !(node.forms & form)) {
            m_cmd.error = kUndefinedHeader;
            return false;
        }
        m_device.SetCurrentNode(&node);
        // The suffix given at each level of this header: from its own tokens
        // from the level the search started at, from the header before it in
        // the line above that level.
        m_suffixes.assign(level + 1, 0);
        for (std::size_t l = 0; l <= level; ++l) {
            if (l < m_startLevel)
                m_suffixes[l] = l < m_startSuffixes.size() ? m_startSuffixes[l] : 0;
            else if (m_tokenAtLevel[l] >= 0)
                m_suffixes[l] = m_cmd.tokens[static_cast<std::size_t>(m_tokenAtLevel[l])].suffix;
        }
        // The numeric suffixes of this node and its ancestors, outermost first.
        std::vector<sParamInfo> params;
        const sTreeNode* n = &node;
        for (std::size_t l = level + 1; l-- > 0 && n;) {
            if (n->suffixKind == 2) {
                sParamInfo p;
                p.kind = kSuffix;
                int32_t suffix = m_suffixes[l];
                if (suffix == 0 && l == 0) suffix = 1;
                p.value = suffix;
                params.insert(params.begin(), p);
            }
            n = l > 0 ? Parent(m_tree, l, *n) : nullptr;
        }
        const int32_t conversion = ConvertParameters(node, &params);
        if (conversion != 0) {
            m_cmd.error = conversion;
            return false;
        }
        m_cmd.error = node.handler(params, m_cmd.query, m_device, m_cmd.detail);
        *executed = &node;
        *executedLevel = level;
        return true;
    }

    // Converts the parameter tokens by the node's descriptors. Returns the
    // error that ends the conversion, or the last one that let it go on, or 0.
    int32_t ConvertParameters(const sTreeNode& node, std::vector<sParamInfo>* out) {
        const std::size_t first = static_cast<std::size_t>(m_cmd.headerCount);
        const std::size_t count = m_cmd.tokens.size();
        if (count > first && node.descriptorCount == 0) return kParameterNotAllowed;
        int32_t lastError = 0;
        std::size_t used = 0;  // descriptors used up; a number list is never used up
        for (std::size_t i = first; i < count; ++i) {
            if (used >= node.descriptorCount) return kParameterNotAllowed;
            const sParamDesc& d = node.descriptors[used];
            const std::string token = Token(i);
            sParamInfo p;
            if (d.kind == kNumber || d.kind == kNumberOrKeyword || d.kind == kNumberList || d.kind == kBlock) {
                const Conversion c = ConvertNumeric(d, token, static_cast<std::size_t>(m_cmd.tokens[i].start), &p);
                if (c.error && c.stops) return c.error;
                if (c.error) lastError = c.error;
            } else if (d.kind == kString) {
                p.kind = kString;
                p.value = -1;
                p.text = token;
                // The quotes go; an unterminated string keeps what follows its
                // opening quote.
                if (IsQuote(p.text.front())) {
                    const char quote = p.text.front();
                    p.text.erase(0, 1);
                    if (!p.text.empty() && p.text.back() == quote) p.text.pop_back();
                }
            } else {
                const int position = FindKeyword(d, token, false);
                if (position < 0) return kIllegalParameterValue;
                p.kind = kKeyword;
                p.value = position;
            }
            m_cmd.tokens[i].consumed = 2;
            out->push_back(std::move(p));
            if (d.kind != kNumberList) ++used;
        }
        if (!m_cmd.query && used < node.descriptorCount) {
            const sParamDesc& d = node.descriptors[used];
            if (d.kind != kNumberList && d.kind != kString && !(d.flags & kOptional)) return kMissingParameter;
        }
        return lastError;
    }

    // -1 when none matches; `last` picks the last matching keyword.
    static int FindKeyword(const sParamDesc& d, const std::string& token, bool last) {
        const std::string lower = Lower(token);
        int found = -1;
        for (std::size_t k = 0; k < d.keywordCount; ++k) {
            if (KeywordMatches(lower, d.keywords[k].text, d.keywords[k].shortLength)) {
                found = static_cast<int>(k);
                if (!last) break;
            }
        }
        return found;
    }

    struct Conversion {
        int32_t error = 0;
        bool stops = false;  // the error ends the conversion
    };

    // Kinds 2, 4, 5 and 7: a block, a number with its unit, or a keyword
    // standing for the number.
    Conversion ConvertNumeric(const sParamDesc& d, const std::string& token, std::size_t start, sParamInfo* p) {
        const std::size_t block = BlockLength(token, 0);
        if (block) {
            if (d.kind != kNumberList && d.kind != kBlock) return {kBlockDataNotAllowed, false};
            const std::size_t digits = static_cast<std::size_t>(token[1] - '0');
            if (block > token.size()) return {kInvalidBlockData, false};  // the declared bytes are not all there
            p->kind = kBlock;
            p->value = static_cast<double>(block - 2 - digits);
            p->data = m_cmd.text.data() + start + 2 + digits;
            return {};
        }
        if (d.kind == kBlock) return {kInvalidBlockData, false};
        std::size_t consumed = 0;
        const double value = ReadNumber(token, &consumed);
        if (consumed == 0) {
            const int position = FindKeyword(d, token, true);
            if (position < 0) return {kIllegalParameterValue, true};
            if (!(d.flags & kKeywordsAllowed)) return {kIllegalParameterValue, false};
            p->kind = kKeyword;
            p->value = position;
            return {};
        }
        p->kind = kNumber;
        p->value = value;
        if (consumed != token.size()) {
            if (d.unitCount == 0) return {kSuffixNotAllowed, true};
            const std::string unit = Lower(token.substr(consumed));
            std::size_t u = 0;
            while (u < d.unitCount && unit != d.units[u].name) ++u;
            if (u == d.unitCount) return {kInvalidSuffix, true};
            p->value = value * d.units[u].multiplier;
            p->unit = static_cast<int32_t>(u);
        }
        // NAN, INF and numbers that overflow (1E400, or 1E300 GHZ) are no
        // setting's value: refused here, before any handler stores or
        // converts them.
        if (!std::isfinite(p->value)) return {kDataOutOfRange, true};
        return {};
    }

    // One search over the candidates; returns true on success.
    bool Search(const Path& path, bool fromRoot, Path* found) {
        const int level = fromRoot ? 0 : path.level;
        m_startLevel = static_cast<std::size_t>(level);
        m_startSuffixes = fromRoot ? std::vector<int32_t>{} : path.suffixes;
        const STree& tree = m_tree[static_cast<std::size_t>(level)];
        for (std::size_t i = 0; i < tree.count; ++i) {
            const sTreeNode& candidate = tree.nodes[i];
            if (!fromRoot && level != 0 && path.parentId != -1 && candidate.parentId != path.parentId) continue;
            const sTreeNode* executed = nullptr;
            std::size_t executedLevel = 0;
            const int32_t before = m_cmd.error;
            if (Match(candidate, static_cast<std::size_t>(level), 0, &executed, &executedLevel)) {
                found->level = static_cast<int>(executedLevel);
                found->parentId = executed->parentId;
                found->suffixes = m_suffixes;
                return true;
            }
            if (m_cmd.error == 0) m_cmd.error = before;
        }
        return false;
    }

private:
    CommandTree m_tree;
    sCommand& m_cmd;
    IScpiDevice& m_device;
    std::size_t m_startLevel = 0;          // the level this search starts at
    std::vector<int32_t> m_startSuffixes;  // the suffixes above it, from the header before
    std::vector<int> m_tokenAtLevel;       // the header token matched at each level (-1: left out)
    std::vector<int32_t> m_suffixes;       // of the header executed, per level
};

}  // namespace

std::size_t BlockLength(const std::string& text, std::size_t at) {
    if (at + 1 >= text.size() || text[at] != '#') return 0;
    const char d = text[at + 1];
    if (d < '1' || d > '9') return 0;
    const std::size_t digits = static_cast<std::size_t>(d - '0');
    if (at + 2 + digits > text.size()) return 0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const char c = text[at + 2 + k];
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return 2 + digits + n;
}

std::vector<std::string> SplitLine(const char* line, std::size_t length) {
    const std::string text(line, length);
    // The separators are found up to the first zero byte or line feed.
    std::size_t scanEnd = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#') {
            const std::size_t block = BlockLength(text, i);
            if (block) {
                i += block - 1;
                continue;
            }
        }
        if (text[i] == '\0' || text[i] == '\n') {
            scanEnd = i;
            break;
        }
    }
    std::vector<std::size_t> separators;
    ForEachOutside(text, 0, std::min(scanEnd, text.size()), [&](std::size_t i) {
        if (text[i] == ';') separators.push_back(i);
        return true;
    });
    std::vector<std::string> commands;
    std::size_t from = 0;
    for (std::size_t sep : separators) {
        commands.push_back(text.substr(from, sep - from));
        from = sep + 1;
    }
    commands.push_back(text.substr(std::min(from, text.size())));
    return commands;
}

bool NormalizeCommand(const std::string& stretch, std::string* out) {
    // Trim; a block counts as non-whitespace, so trailing bytes of a block stay.
    std::size_t begin = 0;
    while (begin < stretch.size() && IsWhite(stretch[begin])) ++begin;
    std::size_t end = begin;
    for (std::size_t i = begin; i < stretch.size();) {
        if (stretch[i] == '#') {
            const std::size_t block = BlockLength(stretch, i);
            if (block) {
                i = std::min(stretch.size(), i + block);
                end = i;
                continue;
            }
        }
        if (!IsWhite(stretch[i])) end = i + 1;
        ++i;
    }
    const std::string t = stretch.substr(begin, end - begin);
    if (t.size() < 2) return false;

    std::vector<bool> drop(t.size(), false);
    ForEachOutside(t, 0, t.size(), [&](std::size_t i) {
        if (t[i] != ' ') return true;
        const char prev = i >= 1 ? t[i - 1] : '\0';
        const char prev2 = i >= 2 ? t[i - 2] : '\0';
        const char next = i + 1 < t.size() ? t[i + 1] : '\0';
        if ((!IsLetter(prev) && !IsLetter(prev2) && IsLetter(next) && prev != '?') ||
            (prev == ',' && !IsLetter(next)) || (IsLetter(prev) && next == ',') || next == ' ')
            drop[i] = true;
        return true;
    });
    out->clear();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!drop[i]) out->push_back(t[i]);
    return true;
}

sCommand BuildCommand(const std::string& normalized) {
    sCommand cmd;
    cmd.text = normalized;
    // The first "?" outside quotes and blocks is the query mark: a "?" inside
    // a quoted string is text, so only the header decides whether a command
    // is a query (a mark after the parameters is refused below).
    std::size_t queryAt = std::string::npos;
    ForEachOutside(cmd.text, 0, cmd.text.size(), [&](std::size_t i) {
        if (cmd.text[i] != '?') return true;
        queryAt = i;
        return false;
    });
    if (queryAt != std::string::npos) {
        cmd.query = true;
        cmd.text.erase(queryAt, 1);
    }
    const std::string& text = cmd.text;
    std::size_t start = 0;
    if (!text.empty() && (text[0] == '*' || text[0] == ':')) {
        cmd.prefix = text[0];
        start = 1;
    }
    // Every separator outside quotes and blocks, in one scan. Each token
    // starts right after a separator found here, where no quote is open, so
    // the rest of the command reads the same as this scan read it: the
    // searches below only pick from these lists, and a long parameter list
    // costs time in proportion to its length.
    std::vector<std::size_t> colons, spaces, commas;
    ForEachOutside(text, start, text.size(), [&](std::size_t i) {
        if (text[i] == ':')
            colons.push_back(i);
        else if (text[i] == ' ')
            spaces.push_back(i);
        else if (text[i] == ',')
            commas.push_back(i);
        return true;
    });
    cmd.headerCount = static_cast<int32_t>(colons.size()) + 1;

    // Tokens: the separator is ":" while one remains, then a space, then ",".
    SeparatorCursor colon(colons), space(spaces), comma(commas);
    std::size_t from = start;
    bool done = false;
    while (!done) {
        std::size_t sep = colon.NextFrom(from);
        if (sep == std::string::npos) sep = space.NextFrom(from);
        if (sep == std::string::npos) sep = comma.NextFrom(from);
        if (sep == std::string::npos) {
            sep = text.size();
            done = true;
        }
        sSubString token;
        token.start = static_cast<int32_t>(from);
        token.length = static_cast<int32_t>(sep - from);
        cmd.tokens.push_back(token);
        from = sep + 1;
        if (from > text.size()) done = true;
    }
    cmd.parameterCount = static_cast<int32_t>(cmd.tokens.size()) - cmd.headerCount;

    for (std::size_t i = 0; i < cmd.tokens.size(); ++i) {
        sSubString& t = cmd.tokens[i];
        if (t.length == 0) {
            cmd.error = kUndefinedHeader;
            return cmd;
        }
        if (static_cast<int32_t>(i) >= cmd.headerCount) continue;
        const std::string token = text.substr(static_cast<std::size_t>(t.start), static_cast<std::size_t>(t.length));
        if (!IsLetter(token[0])) {
            t.keywordLength = t.length;
            t.suffix = -1;
            continue;
        }
        std::size_t letters = 0;
        while (letters < token.size() && IsLetter(token[letters])) ++letters;
        t.keywordLength = static_cast<int32_t>(letters);
        const std::string rest = token.substr(letters);
        // A suffix of 20 or more characters cannot be read: the header is refused.
        if (rest.size() >= 20) {
            cmd.error = kUndefinedHeader;
            return cmd;
        }
        // As the C library reads an integer (leading digits, 0 when none),
        // held to the 32-bit range rather than overflowing.
        const long long suffix = std::strtoll(rest.c_str(), nullptr, 10);
        t.suffix = static_cast<int32_t>(std::clamp<long long>(suffix, INT32_MIN, INT32_MAX));
    }
    if (cmd.parameterCount < 0) {
        cmd.error = kUndefinedHeader;
        return cmd;
    }
    if (cmd.prefix == '*' && cmd.headerCount > 1) cmd.error = kUndefinedHeader;
    if (cmd.query && cmd.parameterCount > 0 && cmd.headerCount > 0) {
        const sSubString& last = cmd.tokens[static_cast<std::size_t>(cmd.headerCount - 1)];
        if (queryAt > static_cast<std::size_t>(last.start + last.length)) cmd.error = kUndefinedHeader;
    }
    return cmd;
}

double ReadNumber(const std::string& token, std::size_t* consumed) {
    const char* end = nullptr;
    const double value = ParseReal(token.c_str(), &end);
    *consumed = static_cast<std::size_t>(end - token.c_str());
    return value;
}

void Execute(CommandTree tree, const char* line, std::size_t length, IResponseStream& stream, IScpiDevice& device) {
    const std::vector<std::string> commands = SplitLine(line, length);
    const bool several = commands.size() > 1;
    Path path;
    // An answer of this line is open (written and followed by ";"): however
    // the line ends, it gets its termination character, so that the
    // client's read never waits for an answer that cannot complete, and a
    // line that answered nothing never produces an empty answer.
    bool answerOpen = false;
    for (std::size_t c = 0; c < commands.size(); ++c) {
        if (commands[c].size() <= 2) continue;  // a stretch of at most two bytes: skipped
        std::string normalized;
        if (!NormalizeCommand(commands[c], &normalized)) {
            if (answerOpen) stream.EndMessage();
            return;
        }
        sCommand cmd = BuildCommand(normalized);
        if (cmd.error != 0) {
            stream.ReportError(cmd.error, "");
            if (cmd.query || answerOpen) stream.EndMessage();
            return;
        }
        CommandRunner runner(tree, cmd, device);
        Path found;
        bool success = runner.Search(path, false, &found);
        if ((!success || cmd.error != 0 || cmd.detail.code != 0) && several) {
            cmd.error = 0;
            cmd.detail = SErrorDetail();
            success = runner.Search(path, true, &found);
        }
        if (success) path = found;
        if (!success && cmd.error == 0) cmd.error = kUndefinedHeader;

        if (cmd.detail.code != 0 || cmd.error != 0) {
            if (cmd.detail.code != 0)
                stream.ReportError(cmd.detail.code, cmd.detail.text.c_str());
            else
                stream.ReportError(cmd.error, "");
            if (cmd.query || answerOpen) stream.EndMessage();
            return;
        }
        const bool last = c + 1 == commands.size();
        if (last) {
            if (cmd.query || answerOpen) stream.EndMessage();
            answerOpen = false;
        } else if (cmd.query) {
            stream.Write(";", 1);
            answerOpen = true;
        }
    }
    if (answerOpen) stream.EndMessage();  // the line ended in skipped stretches
}

}  // namespace vinstr::scpi
