// The command tree as data: its shape, and every header resolving to its node.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "SCPI_core/CommandTree.h"
#include "SCPI_core/Errors.h"
#include "SCPI_core/Parser.h"
#include "SCPI_core/tests/scpi_fixture.h"
#include "instrument/Vocabulary.h"

namespace {

using namespace vinstr::scpi;

TEST(CommandTree, LevelsIdsAndParents) {
    const auto levels = Levels();
    ASSERT_EQ(levels.size(), 7u);
    const std::size_t expected[] = {18, 38, 70, 35, 16, 19, 1};
    std::size_t total = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        EXPECT_EQ(levels[l].count, expected[l]) << "level " << l;
        total += levels[l].count;
        std::set<int> ids;
        for (std::size_t i = 0; i < levels[l].count; ++i) {
            const sTreeNode& n = levels[l].nodes[i];
            if (n.nodeId != -1) {
                EXPECT_TRUE(ids.insert(n.nodeId).second) << n.keyword;
            }
            if (l > 0) {
                EXPECT_NE(Parent(Levels(), l, n), nullptr) << n.keyword;
            }
            EXPECT_TRUE(n.suffixKind == 1 || n.suffixKind == 2);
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
    EXPECT_EQ(total, 197u);
}

// The full header of a node, every optional keyword written out, in long or
// short form.
std::string Header(std::size_t level, const sTreeNode& node, bool shortForm) {
    std::string keyword = node.keyword;
    if (shortForm && node.shortLength > 0) keyword = keyword.substr(0, static_cast<std::size_t>(node.shortLength));
    for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (node.nodeId == -1) return "*" + keyword;
    const sTreeNode* parent = Parent(Levels(), level, node);
    return (parent ? Header(level - 1, *parent, shortForm) : std::string()) + ":" + keyword;
}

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
                    bench.Device().m_currentNode = nullptr;
                    bench.Run(line);
                    const std::vector<int> errors = bench.Errors();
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
    EXPECT_GT(checked, 250);
}

TEST(CommandTree, OptionalNodesAndShortForms) {
    vinstr::testing::ScpiBench bench;
    auto nodeOf = [&](const std::string& line) {
        bench.Device().m_currentNode = nullptr;
        bench.Run(line);
        bench.Errors();
        return bench.Device().m_currentNode;
    };
    EXPECT_EQ(nodeOf("SENS:FREQ:STAR?"), nodeOf("FREQ:STAR?"));
    EXPECT_EQ(nodeOf("freq:star?"), nodeOf("FREQUENCY:START?"));
    EXPECT_EQ(nodeOf("FREQU:STAR?"), nullptr);
    EXPECT_EQ(nodeOf("CALC:DAT? FDATA"), nullptr);  // "data" has no short form
    EXPECT_NE(nodeOf("CALC:DATA? FDATA"), nullptr);
    EXPECT_EQ(nodeOf("CALC:PAR \"x\",NOIS")->handler, nodeOf("CALC:PAR:DEF \"y\",NOIS")->handler);
}

}  // namespace
