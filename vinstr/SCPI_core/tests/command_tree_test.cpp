// The command tree as data: its shape, and every header resolving to its node.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "SCPI_core/CommandTree.h"
#include "SCPI_core/Errors.h"
#include "SCPI_core/Parser.h"
#include "SCPI_core/Render.h"
#include "SCPI_core/tests/scpi_fixture.h"
#include "instrument/Handlers.h"
#include "instrument/Vocabulary.h"

namespace {

using namespace vinstr::scpi;

// Checks each level's node count and that ids are unique within a level. The set is rebuilt per
// level, so an id may recur on another level. Every node below level 0 must find its parent,
// suffixes must be absent or go to the handler, keyword-typed parameters must carry a list, and a
// node must offer forms exactly when it has a handler.
TEST(CommandTree, LevelsIdsAndParents) {
    const auto levels = Levels();
    ASSERT_EQ(levels.size(), 7u);
    // Seven levels summing to 24 + 40 + 75 + 39 + 16 + 19 + 1 = 214, the total checked after the
    // loop.
    const std::size_t expected[] = {24, 40, 75, 39, 16, 19, 1};
    std::size_t total = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        EXPECT_EQ(levels[l].count, expected[l]) << "level " << l;
        total += levels[l].count;
        std::set<int> ids;
        for (std::size_t i = 0; i < levels[l].count; ++i) {
            const sTreeNode& n = levels[l].nodes[i];
            // Common commands all carry kCommonCommand, so they alone may share an id within a
            // level.
            if (n.nodeId != kCommonCommand) {
                EXPECT_TRUE(ids.insert(n.nodeId).second) << n.keyword;
            }
            if (l > 0) {
                EXPECT_NE(Parent(Levels(), l, n), nullptr) << n.keyword;
            }
            EXPECT_TRUE(n.suffixKind == kNoSuffix || n.suffixKind == kSuffixToHandler);
            for (std::size_t d = 0; d < n.descriptorCount; ++d) {
                const sParamDesc& desc = n.descriptors[d];
                if (desc.kind == kKeyword || desc.kind == kNumberOrKeyword) {
                    EXPECT_GT(desc.keywordCount, 0u);
                }
            }
            // Forms only where a handler serves them.
            if (!n.handler)
                EXPECT_EQ(n.forms, 0) << n.keyword;
            else
                EXPECT_NE(n.forms, 0) << n.keyword;
        }
    }
    EXPECT_EQ(total, 214u);
}

// True only for non-empty text of lower-case letters, plus digits when digits is set. For example,
// "aux2" passes only with digits, while "Freq", "" and null always fail.
bool LowerCaseWord(const char* text, bool digits) {
    if (!text || !*text) return false;
    for (const char* c = text; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (digits && *c >= '0' && *c <= '9'))) return false;
    return true;
}

// A short form must be a proper prefix of the keyword. For "start" (5 letters) a shortLength of 4
// fits but 5 or 6 does not; kNoShortForm always passes.
bool ShortFormFits(int32_t shortLength, const char* text) {
    return shortLength == kNoShortForm || (shortLength > 0 && std::size_t(shortLength) < std::strlen(text));
}

// Each node row: its keyword, its place among its level and parent, and what
// it serves.
TEST(CommandTree, EveryNodeRowIsWellFormed) {
    const auto levels = Levels();
    for (std::size_t l = 0; l < levels.size(); ++l) {
        for (std::size_t i = 0; i < levels[l].count; ++i) {
            const sTreeNode& n = levels[l].nodes[i];
            // The trace substitutes "(null)" so that a node without a keyword is reported instead
            // of breaking the string build.
            SCOPED_TRACE(std::string("level ") + std::to_string(l) + " " + (n.keyword ? n.keyword : "(null)"));
            EXPECT_TRUE(LowerCaseWord(n.keyword, false));
            EXPECT_TRUE(ShortFormFits(n.shortLength, n.keyword));
            if (l == 0) {
                // At the root, parentId 0 stands for no parent; every other id is checked positive
                // below, so 0 never names a real node.
                EXPECT_EQ(n.parentId, 0);
            }
            if (n.nodeId == kCommonCommand) {
                // "*IDN": level 0, a handler of its own, nothing below it.
                EXPECT_EQ(l, 0u);
                EXPECT_NE(n.handler, nullptr);
                EXPECT_FALSE(n.optional);
            } else {
                EXPECT_GT(n.nodeId, 0);
            }
            // Only bits inside kBothForms, the set and query forms, may be used.
            EXPECT_EQ(n.forms & ~kBothForms, 0);
            // A descriptor pointer and its count are null and zero together, so the count alone
            // decides whether there are parameters to read.
            EXPECT_EQ(n.descriptors == nullptr, n.descriptorCount == 0);
            if (!n.handler) {
                EXPECT_EQ(n.descriptorCount, 0u) << "parameters without a handler";
            }
        }
    }
}

// Each parameter descriptor and its keyword and unit lists.
TEST(CommandTree, EveryDescriptorIsWellFormed) {
    const auto levels = Levels();
    // descriptors counts every parameter in the tree; codedNodes counts the nodes whose first
    // parameter list carries codes.
    int descriptors = 0, codedNodes = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        for (std::size_t i = 0; i < levels[l].count; ++i) {
            const sTreeNode& n = levels[l].nodes[i];
            bool optionalSeen = false;
            for (std::size_t d = 0; d < n.descriptorCount; ++d, ++descriptors) {
                const sParamDesc& p = n.descriptors[d];
                SCOPED_TRACE(std::string(n.keyword) + " parameter " + std::to_string(d));
                // kNumberOrKeyword counts as both keyword and numeric, so it must meet both sets
                // of rules below.
                const bool keywords = p.kind == kKeyword || p.kind == kNumberOrKeyword;
                const bool numeric = p.kind == kNumber || p.kind == kNumberOrKeyword || p.kind == kNumberList;
                EXPECT_TRUE(keywords || numeric || p.kind == kString || p.kind == kBlock) << p.kind;
                // Any flag other than kKeywordsAllowed and kOptional fails, so a new flag has to
                // be admitted here as well.
                EXPECT_EQ(p.flags & ~uint32_t(kKeywordsAllowed | kOptional), 0u);
                if (p.flags & kKeywordsAllowed) {
                    EXPECT_EQ(p.kind, kNumberOrKeyword);
                }
                // Once a parameter may be left out, so may every one after it;
                // a number list takes the rest of the line.
                if (optionalSeen) {
                    EXPECT_TRUE(p.flags & kOptional);
                }
                // Once set, optionalSeen stays set for the rest of this node's parameters.
                optionalSeen = optionalSeen || (p.flags & kOptional);
                if (p.kind == kNumberList) {
                    EXPECT_EQ(d + 1, n.descriptorCount);
                }
                // A keyword list exists exactly for the keyword kinds, so a plain kNumber never
                // carries one.
                EXPECT_EQ(keywords, p.keywordCount > 0);
                EXPECT_EQ(p.keywords == nullptr, p.keywordCount == 0);
                EXPECT_EQ(p.units == nullptr, p.unitCount == 0);
                if (p.unitCount > 0) {
                    EXPECT_TRUE(numeric);
                }
                for (std::size_t u = 0; u < p.unitCount; ++u) {
                    EXPECT_TRUE(LowerCaseWord(p.units[u].name, false));
                    // Zero, negative, NaN or infinite multipliers fail, so every unit scales by a
                    // positive finite factor.
                    EXPECT_TRUE(std::isfinite(p.units[u].multiplier) && p.units[u].multiplier > 0);
                }
                std::set<std::string> texts;
                std::map<int32_t, std::size_t> codes;
                for (std::size_t k = 0; k < p.keywordCount; ++k) {
                    const sKeyword& w = p.keywords[k];
                    // Unlike node keywords, parameter keywords may contain digits.
                    EXPECT_TRUE(LowerCaseWord(w.text, true)) << k;
                    EXPECT_TRUE(ShortFormFits(w.shortLength, w.text)) << w.text;
                    EXPECT_TRUE(texts.insert(w.text).second) << "twice: " << w.text;
                    // Entries with kNoCode skip the check, so any number of them may share it;
                    // only real codes must be unique within one list.
                    if (w.code != kNoCode) {
                        EXPECT_TRUE(codes.emplace(w.code, k).second) << "code twice: " << w.code;
                    }
                }
                // Keyword and code are one pair: each code leads back to its
                // keyword, and the first list of a node is what its handler reads.
                if (d == 0 && !codes.empty()) {
                    ++codedNodes;
                    // For each code c at position k, KeywordCode maps k to c and KeywordPosition
                    // maps c back to k. Both look up through the node, not the descriptor.
                    for (const auto& [code, k] : codes) {
                        EXPECT_EQ(KeywordCode(&n, k), code);
                        EXPECT_EQ(KeywordPosition(&n, code, kNoKeyword), k);
                    }
                }
            }
        }
    }
    // Lower bounds, so that an emptied or shrunk table cannot pass the loops above without
    // checking anything.
    EXPECT_GT(descriptors, 100);
    EXPECT_GE(codedNodes, 12);
}

// A handler reads its keywords and codes from the node it runs for, so every
// node it serves gives it the same parameters (the not-implemented handler,
// which reads none, aside).
TEST(CommandTree, AHandlerTakesTheSameParametersWhereverItServes) {
    const Handler notImplemented = HandleNotImplemented;
    // Maps each handler to the first node found using it; every later node with that handler is
    // compared against that one.
    std::map<Handler, const sTreeNode*> first;
    const auto levels = Levels();
    for (std::size_t l = 0; l < levels.size(); ++l) {
        for (std::size_t i = 0; i < levels[l].count; ++i) {
            const sTreeNode& n = levels[l].nodes[i];
            if (!n.handler || n.handler == notImplemented) continue;
            const auto [seen, isNew] = first.emplace(n.handler, &n);
            if (isNew) continue;
            // Compares pointers, so equal but separate arrays still fail: all nodes of one handler
            // must share a single descriptor array.
            EXPECT_EQ(n.descriptors, seen->second->descriptors) << n.keyword << " and " << seen->second->keyword;
            EXPECT_EQ(n.descriptorCount, seen->second->descriptorCount) << n.keyword;
        }
    }
}

// The full header of a node, every optional keyword written out, in long or
// short form.
std::string Header(std::size_t level, const sTreeNode& node, bool shortForm) {
    std::string keyword = node.keyword;
    // For example, keyword "start" with shortLength 4 gives "star", then "STAR" after
    // upper-casing. A node without a positive shortLength keeps its full keyword.
    if (shortForm && node.shortLength > 0) keyword = keyword.substr(0, static_cast<std::size_t>(node.shortLength));
    for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An id of -1 yields "*" plus the keyword with no parent walk, which is how headers such as
    // "*IDN" are built.
    if (node.nodeId == -1) return "*" + keyword;
    const sTreeNode* parent = Parent(Levels(), level, node);
    // Recurses one level up per keyword. At the root the parent is null, so every header starts
    // with a single ":".
    return (parent ? Header(level - 1, *parent, shortForm) : std::string()) + ":" + keyword;
}

// Runs each node's header in long and short form, as set and as query: four lines per node.
TEST(CommandTree, EveryHeaderResolvesToItsNodeInEveryForm) {
    vinstr::testing::ScpiBench bench;
    const auto levels = Levels();
    int checked = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        for (std::size_t i = 0; i < levels[l].count; ++i) {
            const sTreeNode& node = levels[l].nodes[i];
            for (bool shortForm : {false, true}) {
                for (int form : {kSetForm, kQueryForm}) {
                    const std::string line = Header(l, node, shortForm) + (form == kQueryForm ? "?" : "");
                    // Cleared first so that the node recorded for the previous line cannot make
                    // this one pass.
                    bench.Device().m_currentNode = nullptr;
                    bench.Run(line);
                    // Read after every line. Because each check expects only this line's error,
                    // each read must leave the queue empty for the next line.
                    const std::vector<int> errors = bench.Errors();
                    // The device records the node only when it has a handler and its forms include
                    // the one asked. Any other combination must leave it null and queue just
                    // kUndefinedHeader.
                    if (node.handler && (node.forms & form)) {
                        EXPECT_EQ(bench.Device().m_currentNode, &node) << line;
                        ++checked;
                    } else {
                        EXPECT_EQ(bench.Device().m_currentNode, nullptr) << line;
                        EXPECT_EQ(errors, std::vector<int>{kUndefinedHeader}) << line;
                    }
                }
            }
        }
    }
    // The 214 nodes give 856 lines; at least 251 of them must reach a handler.
    EXPECT_GT(checked, 250);
}

TEST(CommandTree, OptionalNodesAndShortForms) {
    vinstr::testing::ScpiBench bench;
    auto nodeOf = [&](const std::string& line) {
        bench.Device().m_currentNode = nullptr;
        bench.Run(line);
        // Read and discarded so that one line's errors do not carry over to the next.
        bench.Errors();
        return bench.Device().m_currentNode;
    };
    // "SENS" is optional: leaving it out reaches the same node.
    EXPECT_EQ(nodeOf("SENS:FREQ:STAR?"), nodeOf("FREQ:STAR?"));
    // Lower case and full keywords resolve to the same node as upper-case short forms.
    EXPECT_EQ(nodeOf("freq:star?"), nodeOf("FREQUENCY:START?"));
    // "FREQU" is longer than the short form and shorter than the full keyword, so it matches
    // neither and reaches no node.
    EXPECT_EQ(nodeOf("FREQU:STAR?"), nullptr);
    EXPECT_EQ(nodeOf("CALC:DAT? FDATA"), nullptr);  // "data" has no short form
    EXPECT_NE(nodeOf("CALC:DATA? FDATA"), nullptr);
    // CALC:PAR without DEF runs the same handler as CALC:PAR:DEF, so the final keyword may be left
    // out.
    EXPECT_EQ(nodeOf("CALC:PAR \"x\",NOIS")->handler, nodeOf("CALC:PAR:DEF \"y\",NOIS")->handler);
}

}  // namespace
