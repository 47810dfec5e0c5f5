/*
 * Walks a command tree stored level by level, each level a flat node array in which a node links
 * to its parent on the level above through parentId; LevelOf finds a node's level from its
 * address, which Children and Parent need, and the keyword helpers map between positions and codes
 * in a node's first descriptor.
 */
#include "SCPI_core/CommandTree.h"

namespace vinstr::scpi {

std::vector<const sTreeNode*> Children(CommandTree tree, std::size_t level, const sTreeNode& node) {
    std::vector<const sTreeNode*> children;
    // Common-command nodes never have children, and the last level has no level below it.
    if (node.nodeId == kCommonCommand || level + 1 >= tree.size()) return children;
    const STree& next = tree[level + 1];
    for (std::size_t i = 0; i < next.count; ++i)
        if (next.nodes[i].parentId == node.nodeId) children.push_back(&next.nodes[i]);
    return children;
}

int LevelOf(CommandTree tree, const sTreeNode* node) {
    for (std::size_t l = 0; l < tree.size(); ++l)
        if (node >= tree[l].nodes && node < tree[l].nodes + tree[l].count) return static_cast<int>(l);
    return -1;
}

const sTreeNode* Parent(CommandTree tree, std::size_t level, const sTreeNode& node) {
    // Level 0 has no level above it.
    if (level == 0 || level > tree.size()) return nullptr;
    const STree& previous = tree[level - 1];
    for (std::size_t i = 0; i < previous.count; ++i)
        if (previous.nodes[i].nodeId == node.parentId) return &previous.nodes[i];
    return nullptr;
}

namespace {

// The keywords of the node's first descriptor (none without one).
std::span<const sKeyword> FirstKeywords(const sTreeNode* node) {
    if (!node || node->descriptorCount == 0) return {};
    return {node->descriptors[0].keywords, node->descriptors[0].keywordCount};
}

}  // namespace

int32_t KeywordCode(const sTreeNode* node, std::size_t position) {
    const auto keywords = FirstKeywords(node);
    return position < keywords.size() ? keywords[position].code : kNoCode;
}

// A kNoCode request returns otherwise at once; e.g. with keyword codes {5, 9}, code 9 gives 1 and
// code 4 gives otherwise.
std::size_t KeywordPosition(const sTreeNode* node, int32_t code, std::size_t otherwise) {
    if (code == kNoCode) return otherwise;
    const auto keywords = FirstKeywords(node);
    for (std::size_t k = 0; k < keywords.size(); ++k)
        if (keywords[k].code == code) return k;
    return otherwise;
}

}  // namespace vinstr::scpi
