#include "src/resources_file.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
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

// VISA's pattern as an ECMAScript expression, or false.
bool ToRegex(std::string_view pattern, std::string* out) {
    std::string regex;
    bool inList = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (++i == pattern.size()) return false;
            regex += '\\';
            regex += pattern[i];
            continue;
        }
        if (inList) {
            if (c == ']') inList = false;
            regex += c;
            continue;
        }
        switch (c) {
            case '?':
                regex += '.';
                break;
            case '[':
                inList = true;
                regex += c;
                if (i + 1 < pattern.size() && pattern[i + 1] == '^') regex += pattern[++i];
                break;
            case '*':
            case '+':
            case '|':
            case '(':
            case ')':
                regex += c;
                break;
            case '{':
                return false;  // an attribute expression
            default:
                if (std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_')
                    regex += c;
                else
                    (regex += '\\') += c;
        }
    }
    if (inList) return false;
    *out = std::move(regex);
    return true;
}

}  // namespace

std::string ResourcesFilePath() {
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
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return ParseResourcesText(text.str());
}

ViStatus MatchResourcePattern(std::string_view pattern, const std::vector<std::string>& names,
                              std::vector<std::string>* matches) {
    std::string expression;
    if (pattern.empty() || !ToRegex(pattern, &expression)) return VI_ERROR_INV_EXPR;
    std::regex regex;
    try {
        regex = std::regex(expression, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        return VI_ERROR_INV_EXPR;
    }
    matches->clear();
    for (const std::string& name : names)
        if (std::regex_match(name, regex)) matches->push_back(name);
    return VI_SUCCESS;
}

}  // namespace instlink
