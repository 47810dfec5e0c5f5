// The records of the command tree: nodes level by level, parameter
// descriptors, keyword and unit lists. The tree itself is data
// (CommandTree.cpp); this header gives its shape and the walks over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vinstr {
class CDevice;
}

namespace vinstr::scpi {

struct sKeyword {
    const char* text;     // lower case
    int32_t shortLength;  // -1: no short form, matches only in full
};

struct sUnit {
    const char* name;  // lower case
    double multiplier;
};

enum ParamKind : int32_t {
    kNumber = 2,   // a number (keywords may stand for it with kKeywordsAllowed)
    kKeyword = 3,  // one keyword of the list
    kNumberOrKeyword = 4,
    kNumberList = 5,  // every remaining parameter: numbers with units, or one block
    kString = 6,
    kBlock = 7,
    kSuffix = 8,  // only in sParamInfo: a header keyword's numeric suffix
};

enum ParamFlags : uint32_t {
    kKeywordsAllowed = 2,
    kOptional = 4,
};

struct sParamDesc {
    int32_t kind;
    const sKeyword* keywords;
    std::size_t keywordCount;
    const sUnit* units;
    std::size_t unitCount;
    uint32_t flags;
};

// One converted parameter, as a handler receives it.
struct sParamInfo {
    int32_t kind = 0;
    int32_t unit = -1;  // position in the descriptor's unit list, -1 when none was written
    bool flag = false;
    double value = 0;            // number (unit applied), keyword position, block length, suffix, -1 for a string
    std::string text;            // the string parameter
    const char* data = nullptr;  // first byte of a block; valid while the handler runs
};

// A handler's own error: a code other than 0 is reported with this text.
struct SErrorDetail {
    int32_t code = 0;
    std::string text = "No error";
};

// handler(parameters, query, device, detail) -> 0 or an SCPI error number.
using Handler = int (*)(std::vector<sParamInfo>& params, bool query, CDevice& device, SErrorDetail& detail);

enum Forms : int32_t { kQueryForm = 1, kSetForm = 2 };

struct sTreeNode {
    const char* keyword;  // long form, lower case
    int32_t shortLength;  // -1: no short form
    int32_t parentId;     // id of the parent in the previous level
    int32_t nodeId;       // unique within the level; -1 for the common commands
    int32_t optional;     // 1: may be left out of a header
    int32_t suffixKind;   // 1: no numeric suffix; 2: the suffix goes to the handler
    Handler handler;      // null: the node only leads to its children
    int32_t forms;        // kQueryForm | kSetForm
    const sParamDesc* descriptors;
    std::size_t descriptorCount;
};

struct STree {
    const sTreeNode* nodes;
    std::size_t count;
};

// The seven levels of the tree, level 0 first.
std::span<const STree> Levels();

// The nodes of level `level` + 1 whose parent is `node`, in table order.
std::vector<const sTreeNode*> Children(std::size_t level, const sTreeNode& node);

// The level a node belongs to, or -1 when it is not in the tree.
int LevelOf(const sTreeNode* node);

// The parent of a node at `level` (> 0), or null.
const sTreeNode* Parent(std::size_t level, const sTreeNode& node);

}  // namespace vinstr::scpi
