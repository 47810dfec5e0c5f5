/*
 * Reads the file listing resource names with optional aliases, and matches VISA find patterns
 * against names. ResourcesFilePath picks the file from the environment, ReadResourcesFile loads it
 * and ParseResourcesText turns its lines into ConfiguredResource entries. MatchResourcePattern
 * converts a pattern with ToRegex into a POSIX extended expression, compiles it into a
 * CompiledRegex and keeps the names it matches, in their given order.
 */
#include "src/resources_file.h"

#include <regex.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace instlink {
namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool HasBlank(std::string_view text) {
    for (char c : text)
        if (std::isspace(static_cast<unsigned char>(c))) return true;
    return false;
}

// VISA's pattern as a POSIX extended expression for the whole name, or
// false. (POSIX regex from the C library rather than std::regex: the latter's
// template statics would be exported from the library.)
bool ToRegex(std::string_view pattern, std::string* out) {
    constexpr std::string_view kSpecial = ".[]()*+?{}|^$\\";
    // Wrapping the pattern in "^(" and ")$" anchors it to the whole name and keeps "|" from
    // splitting the anchors: "GPIB?*|ASRL?*" becomes "^(GPIB.*|ASRL.*)$".
    std::string regex = "^(";
    bool inList = false;
    bool canRepeat = false;  // something precedes that * and + may repeat
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (inList) {
            // Inside a bracket list characters are copied unchanged up to "]", after which the
            // list as a whole may be repeated.
            if (c == ']') inList = false;
            regex += c;
            canRepeat = !inList;
            continue;
        }
        switch (c) {
            case '\\': {
                if (++i == pattern.size()) return false;
                const char literal = pattern[i];
                if (kSpecial.find(literal) != std::string_view::npos) regex += '\\';
                regex += literal;
                canRepeat = true;
                break;
            }
            case '?':
                regex += '.';
                canRepeat = true;
                break;
            case '[':
                inList = true;
                regex += c;
                // A "^" right after "[" negates the list and is copied before the check for a
                // leading "]".
                if (i + 1 < pattern.size() && pattern[i + 1] == '^') regex += pattern[++i];
                // A "]" first in the list is one of its characters.
                if (i + 1 < pattern.size() && pattern[i + 1] == ']') regex += pattern[++i];
                break;
            case '*':
            case '+':
                // A repetition with nothing before it, at the start or after "(" or "|", is
                // refused as an invalid expression.
                if (!canRepeat) return false;
                regex += c;
                break;
            case '(':
            case '|':
                regex += c;
                canRepeat = false;
                break;
            case ')':
                regex += c;
                canRepeat = true;
                break;
            case '{':
                return false;  // an attribute expression
            default:
                // Other metacharacters such as "." or "$" are escaped so they match themselves.
                if (kSpecial.find(c) != std::string_view::npos) regex += '\\';
                regex += c;
                canRepeat = true;
        }
    }
    if (inList) return false;
    *out = std::move(regex) + ")$";
    return true;
}

// A compiled expression, freed with its owner.
class CompiledRegex {
public:
    bool Compile(const std::string& expression) {
        // REG_ICASE makes matching case-insensitive and REG_NOSUB drops submatch data, which is
        // why Matches passes no match array.
        m_compiled = regcomp(&m_regex, expression.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) == 0;
        return m_compiled;
    }
    bool Matches(const std::string& text) const { return regexec(&m_regex, text.c_str(), 0, nullptr, 0) == 0; }
    ~CompiledRegex() {
        // regfree runs only after a successful regcomp, so a failed Compile leaves nothing to
        // free.
        if (m_compiled) regfree(&m_regex);
    }

private:
    regex_t m_regex{};
    bool m_compiled = false;
};

}  // namespace

std::string ResourcesFilePath() {
    // The variable wins even when set to empty, and an empty path makes ReadResourcesFile return
    // no entries.
    if (const char* path = std::getenv(kResourcesFileVariable)) return path;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/instlink/resources";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/instlink/resources";
    return "";
}

std::vector<ConfiguredResource> ParseResourcesText(std::string_view text) {
    std::vector<ConfiguredResource> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Lines are trimmed first, so a trailing "\r" or indentation is dropped before blank and
        // "#" lines are skipped.
        if (line.empty() || line.front() == '#') continue;
        ConfiguredResource entry;
        const std::size_t equals = line.find('=');
        std::string_view resource = line;
        if (equals != std::string_view::npos) {
            const std::string_view alias = Trim(line.substr(0, equals));
            resource = Trim(line.substr(equals + 1));
            if (alias.empty() || HasBlank(alias) || alias.find("::") != std::string_view::npos) continue;
            entry.alias.assign(alias);
        }
        if (resource.empty() || HasBlank(resource)) continue;
        entry.resource.assign(resource);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<ConfiguredResource> ReadResourcesFile() {
    const std::string path = ResourcesFilePath();
    if (path.empty()) return {};
    std::ifstream file(path);
    // A missing or unreadable file counts as an empty one, not an error.
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return ParseResourcesText(text.str());
}

ViStatus MatchResourcePattern(std::string_view pattern, const std::vector<std::string>& names,
                              std::vector<std::string>* matches) {
    std::string expression;
    if (pattern.empty() || !ToRegex(pattern, &expression)) return VI_ERROR_INV_EXPR;
    CompiledRegex regex;
    if (!regex.Compile(expression)) return VI_ERROR_INV_EXPR;
    // matches is cleared only once the pattern compiles, so an invalid pattern leaves it
    // untouched.
    matches->clear();
    for (const std::string& name : names)
        if (regex.Matches(name)) matches->push_back(name);
    return VI_SUCCESS;
}

}  // namespace instlink
