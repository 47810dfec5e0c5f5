// The command reference, docs/scpi.md, generated from the command tree: every
// header with a handler, its forms, the personalities serving it, its
// parameters, and what a session answers right after it opens. The tree's
// rows give the header, forms, parameters and each node's `.doc`; the
// answers, ranges and refusals come from devices opened on the simulated
// receiver, so that the file says what the code does.
//
// ScpiReference.MatchesCommittedFile fails when docs/scpi.md differs from
// what the tree produces. To write the file anew:
//   cmake --build build --target scpi_reference
// (or VINSTR_WRITE_SCPI_REFERENCE=1 build/vinstr/vinstr_reference_tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SCPI_core/Errors.h"
#include "instrument/Handlers.h"
#include "instrument/Vocabulary.h"
#include "instrument/tests/receiver_fixture.h"

namespace vinstr::scpi {
namespace {

constexpr const char* kReferencePath = VINSTR_SOURCE_DIR "/docs/scpi.md";
constexpr const char* kIntroPath = VINSTR_SOURCE_DIR "/docs/scpi_intro.md";

struct SPersonalityName {
    int32_t personality;
    const char* name;    // as the reference prints it
    const char* suffix;  // of the resource that opens it
};
constexpr SPersonalityName kPersonalities[] = {
    {.personality = kNoiseFigureMeter, .name = "NFM", .suffix = "::NFM"},
    {.personality = kSpectrumAnalyser, .name = "SAM", .suffix = "::SAM"},
};

struct SKindName {
    int32_t kind;
    const char* name;
};
constexpr SKindName kKindNames[] = {
    {.kind = kNumber, .name = "number"},          {.kind = kKeyword, .name = "keyword"},
    {.kind = kNumberOrKeyword, .name = "number"}, {.kind = kNumberList, .name = "numbers, or one block"},
    {.kind = kString, .name = "string"},          {.kind = kBlock, .name = "block"},
};

std::string KindName(int32_t kind) {
    for (const auto& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "kind " + std::to_string(kind);
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A keyword in SCPI notation: its short form in capitals, the rest in lower case.
std::string Notation(const char* text, int32_t shortLength) {
    const std::string t = text;
    if (shortLength == kNoShortForm) return Upper(t);
    const auto n = static_cast<std::size_t>(shortLength);
    return Upper(t.substr(0, n)) + t.substr(n);
}

// The short form a program sends.
std::string ShortForm(const char* text, int32_t shortLength) {
    const std::string t = text;
    return Upper(shortLength == kNoShortForm ? t : t.substr(0, static_cast<std::size_t>(shortLength)));
}

bool IsNotImplemented(const sTreeNode& node) {
    return node.handler == static_cast<Handler>(&HandleNotImplemented);
}

// One header of the tree: a node with a handler and the path leading to it.
struct SHeader {
    std::vector<const sTreeNode*> path;  // level 0 first, the node last
    const sTreeNode& Node() const { return *path.back(); }
    std::string Notation() const {
        if (Node().nodeId == kCommonCommand) return "*" + Upper(Node().keyword);
        std::string text;
        for (const sTreeNode* n : path) {
            std::string segment = ":" + scpi::Notation(n->keyword, n->shortLength);
            if (n->suffixKind == kSuffixToHandler) segment += "<n>";
            text += n->optional ? "[" + segment + "]" : segment;
        }
        return text;
    }
    // What a program sends: every keyword in its short form, the optional ones too.
    std::string Sent() const {
        if (Node().nodeId == kCommonCommand) return "*" + Upper(Node().keyword);
        std::string text;
        for (const sTreeNode* n : path) text += ":" + ShortForm(n->keyword, n->shortLength);
        return text;
    }
};

void Collect(CommandTree tree, std::size_t level, const sTreeNode& node, std::vector<const sTreeNode*> path,
             std::vector<SHeader>& out) {
    path.push_back(&node);
    if (node.handler) out.push_back({path});
    for (const sTreeNode* child : Children(tree, level, node)) Collect(tree, level + 1, *child, path, out);
}

// Every header, depth first in table order; the common commands last.
std::vector<SHeader> Headers(CommandTree tree) {
    std::vector<SHeader> headers;
    for (std::size_t i = 0; i < tree[0].count; ++i)
        if (tree[0].nodes[i].nodeId != kCommonCommand) Collect(tree, 0, tree[0].nodes[i], {}, headers);
    for (std::size_t i = 0; i < tree[0].count; ++i)
        if (tree[0].nodes[i].nodeId == kCommonCommand) headers.push_back({{&tree[0].nodes[i]}});
    return headers;
}

bool HasMinMax(const sParamDesc& d) {
    return (d.flags & kKeywordsAllowed) && d.keywordCount == 3 && std::string(d.keywords[0].text) == "minimum";
}

// What one personality's device answered for a header.
struct SProbe {
    bool queried = false;
    bool refused = false;  // -113: the personality does not serve the query
    std::string answer;    // after open, or "error N"
    std::string range;     // MIN, MAX and DEF set in turn on a session of its own, each as queried after
};
using Probes = std::map<std::string, SProbe>;  // by header notation

std::string Cell(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') continue;
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

std::string Forms(const sTreeNode& n) {
    if (n.forms == kBothForms) return "set, query";
    return n.forms == kQueryForm ? "query" : "set";
}

std::string Serves(uint32_t serves) {
    std::string text;
    for (const auto& p : kPersonalities)
        if (serves & (1u << p.personality)) text += std::string(text.empty() ? "" : ", ") + p.name;
    return text.empty() ? "—" : text;
}

std::string Parameters(const sTreeNode& n) {
    std::string text;
    for (std::size_t i = 0; i < n.descriptorCount; ++i) {
        const sParamDesc& d = n.descriptors[i];
        std::string p = KindName(d.kind);
        if (d.unitCount) {
            p += " [";
            for (std::size_t u = 0; u < d.unitCount; ++u) p += (u ? ", " : "") + Upper(d.units[u].name);
            p += "]";
        }
        if (d.keywordCount) {
            p += d.kind == kKeyword ? ": " : " or ";
            for (std::size_t k = 0; k < d.keywordCount; ++k)
                p += (k ? "|" : "") + Notation(d.keywords[k].text, d.keywords[k].shortLength);
        }
        if (d.flags & kOptional) p = "[" + p + "]";
        text += (i ? "; " : "") + p;
    }
    return text.empty() ? "—" : text;
}

// MIN/MAX/DEF as the first personality serving the header takes them.
std::string Range(const SHeader& h, const std::map<std::string, Probes>& byPersonality) {
    for (const auto& p : kPersonalities) {
        const auto it = byPersonality.at(p.name).find(h.Notation());
        if (it != byPersonality.at(p.name).end() && !it->second.range.empty()) return it->second.range;
    }
    return "";
}

std::string AfterOpen(const SHeader& h, const std::map<std::string, Probes>& byPersonality) {
    if (h.Node().forms != kBothForms) return "";
    std::vector<std::string> answers;
    for (const auto& p : kPersonalities) {
        const SProbe& probe = byPersonality.at(p.name).at(h.Notation());
        answers.push_back(probe.refused ? "—" : probe.answer);
    }
    if (answers[0] == answers[1]) return answers[0];
    return std::string(kPersonalities[0].name) + " " + answers[0] + " · " + kPersonalities[1].name + " " + answers[1];
}

std::string What(const sTreeNode& n) {
    if (n.doc.what) return n.doc.what;
    if (IsNotImplemented(n)) return "Known, not served: -113.";
    return "";
}

std::string Reference(CommandTree tree, const std::string& intro, const std::map<std::string, Probes>& probes) {
    std::ostringstream md;
    md << intro;
    md << "\n## Every header\n\n"
          "Generated from the command tree (`vinstr/instrument/Vocabulary.cpp`) and from what sessions on the\n"
          "simulated receiver answer; do not edit below the introduction (`docs/scpi_intro.md`). Regenerate with\n"
          "`cmake --build build --target scpi_reference`.\n\n"
          "*Range*: what the query answers after the set form with `MINimum`, `MAXimum` and `DEFault` in turn, on a\n"
          "session of its own (base units; where the header keeps no limits the keywords stand for 0, 1 and 2).\n"
          "*After open*: the query's answer on a session just opened. *Serves*: the personalities that take the\n"
          "header; the others answer -113.\n";
    const std::vector<SHeader> headers = Headers(tree);
    std::string section;
    for (const SHeader& h : headers) {
        const sTreeNode& top = *h.path.front();
        const std::string title =
            top.nodeId == kCommonCommand
                ? "Common commands"
                : (top.optional ? "[:" : ":") + Notation(top.keyword, top.shortLength) + (top.optional ? "]" : "");
        if (title != section) {
            section = title;
            md << "\n### " << title << "\n\n"
               << "| Header | Forms | Serves | Parameters | Range | After open | What it does |\n"
               << "|---|---|---|---|---|---|---|\n";
        }
        md << "| `" << h.Notation() << "` | " << Forms(h.Node()) << " | " << Serves(h.Node().doc.serves) << " | "
           << Cell(Parameters(h.Node())) << " | " << Cell(Range(h, probes)) << " | " << Cell(AfterOpen(h, probes))
           << " | " << Cell(What(h.Node())) << " |\n";
    }
    return md.str();
}

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScpiReference : public vinstr::testing::ReceiverTest {
protected:
    // Every header's query on a session of each personality just opened;
    // with `ranges`, also each numeric setting's MIN, MAX and DEF.
    std::map<std::string, Probes> ProbeAll(bool ranges) {
        std::map<std::string, Probes> all;
        StartSimulator();
        for (const auto& p : kPersonalities) {
            EXPECT_EQ(OpenDevice(p.suffix), VI_SUCCESS) << p.name;
            Probes& probes = all[p.name];
            for (const SHeader& h : Headers(Levels())) {
                SProbe& probe = probes[h.Notation()];
                if (!(h.Node().forms & kQueryForm)) continue;
                probe.queried = true;
                probe.answer = Ask(h.Sent() + "?", &probe.refused);
            }
            Reopen(nullptr);
            if (!ranges) continue;
            for (const SHeader& h : Headers(Levels())) {
                SProbe& probe = probes[h.Notation()];
                if (probe.refused || h.Node().forms != kBothForms || h.Node().descriptorCount == 0 ||
                    !HasMinMax(h.Node().descriptors[0]))
                    continue;
                Reopen(p.suffix);
                bool refused = false;
                for (const char* keyword : {"MIN", "MAX", "DEF"}) {
                    std::string taken = Ask(h.Sent() + " " + keyword, &refused);
                    if (taken.empty()) taken = Ask(h.Sent() + "?", &refused);
                    probe.range += std::string(probe.range.empty() ? "" : " · ") + keyword + " " + taken;
                }
                Reopen(nullptr);
            }
        }
        return all;
    }
    // Closes the session; opens a new one when `suffix` is given.
    void Reopen(const char* suffix) {
        if (m_session) Device().Close();
        m_session.reset();
        if (suffix) {
            EXPECT_EQ(OpenDevice(suffix), VI_SUCCESS) << suffix;
        }
    }
    // The answer without its line end, or "error N" for the first error queued.
    std::string Ask(const std::string& line, bool* refused) {
        std::string answer = Run(line);
        const std::vector<int> errors = Errors();
        *refused = std::find(errors.begin(), errors.end(), kUndefinedHeader) != errors.end();
        if (!errors.empty()) return "error " + std::to_string(errors.front());
        while (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return answer;
    }
};

// The committed reference is what the tree and the sessions produce.
TEST_F(ScpiReference, MatchesCommittedFile) {
    const std::string intro = ReadFile(kIntroPath);
    ASSERT_FALSE(intro.empty()) << kIntroPath;
    const std::string generated = Reference(Levels(), intro, ProbeAll(true));
    if (const char* write = std::getenv("VINSTR_WRITE_SCPI_REFERENCE"); write && std::string(write) == "1") {
        std::ofstream(kReferencePath, std::ios::binary) << generated;
        GTEST_SKIP() << "wrote " << kReferencePath;
    }
    EXPECT_EQ(ReadFile(kReferencePath), generated)
        << "docs/scpi.md is out of date: run `cmake --build build --target scpi_reference` and commit it";
}

// A node's `.doc` says which personalities serve it: each query form refuses
// (-113) on exactly the others.
TEST_F(ScpiReference, ServesMatchesWhatTheQueriesTake) {
    const auto probes = ProbeAll(false);
    for (const SHeader& h : Headers(Levels())) {
        for (const auto& p : kPersonalities) {
            const SProbe& probe = probes.at(p.name).at(h.Notation());
            if (!probe.queried) continue;
            EXPECT_EQ(!probe.refused, (h.Node().doc.serves >> p.personality) & 1u)
                << h.Notation() << "? on " << p.name << " answered " << probe.answer;
        }
    }
}

// Every served node says what it does; a node that is only known says nothing
// and is served by no personality.
TEST(ScpiReferenceRows, EveryServedNodeIsDescribed) {
    for (const SHeader& h : Headers(Levels())) {
        if (IsNotImplemented(h.Node())) {
            EXPECT_EQ(h.Node().doc.what, nullptr) << h.Notation();
            EXPECT_EQ(h.Node().doc.serves, 0u) << h.Notation();
        } else {
            EXPECT_NE(h.Node().doc.what, nullptr) << h.Notation() << ": add `.doc` to its row";
        }
    }
}

}  // namespace
}  // namespace vinstr::scpi
