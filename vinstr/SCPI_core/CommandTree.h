// The records of a command tree: nodes level by level, parameter
// descriptors, keyword and unit lists, with builders that name their fields.
// The tree itself is the instrument's data (instrument/Vocabulary.cpp); this
// header gives its shape and the walks over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vinstr::scpi {

class IScpiDevice;

// A keyword without a short form matches only in full.
inline constexpr int32_t kNoShortForm = -1;
// A keyword that stands for no code of its handler.
inline constexpr int32_t kNoCode = INT32_MIN;

struct sKeyword {
    const char* text;                    // lower case
    int32_t shortLength = kNoShortForm;  // leading characters of the short form
    // What the keyword stands for where its handler sends or stores a code
    // (a receiver code or a setting's value), so that the pair is written in
    // one row and a reordering of the list cannot change what is sent.
    int32_t code = kNoCode;
};

struct sUnit {
    const char* name;  // lower case
    double multiplier;
};

enum EParamKind : int32_t {
    kNumber = 2,   // a number (keywords may stand for it with kKeywordsAllowed)
    kKeyword = 3,  // one keyword of the list
    kNumberOrKeyword = 4,
    kNumberList = 5,  // every remaining parameter: numbers with units, or one block
    kString = 6,
    kBlock = 7,
    kSuffix = 8,  // only in sParamInfo: a header keyword's numeric suffix
};

enum EParamFlags : uint32_t {
    kKeywordsAllowed = 2,
    kOptional = 4,
};

struct sParamDesc {
    int32_t kind;  // EParamKind
    const sKeyword* keywords;
    std::size_t keywordCount;
    const sUnit* units;
    std::size_t unitCount;
    uint32_t flags;  // EParamFlags
};

// A descriptor row with named fields: Param({.kind = kKeyword, .keywords = kList}).
struct SParamRow {
    int32_t kind;
    std::span<const sKeyword> keywords = {};
    std::span<const sUnit> units = {};
    uint32_t flags = 0;
};
constexpr sParamDesc Param(const SParamRow& row) {
    return {.kind = row.kind,
            .keywords = row.keywords.data(),
            .keywordCount = row.keywords.size(),
            .units = row.units.data(),
            .unitCount = row.units.size(),
            .flags = row.flags};
}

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
using Handler = int (*)(std::vector<sParamInfo>& params, bool query, IScpiDevice& device, SErrorDetail& detail);

enum EForms : int32_t { kQueryForm = 1, kSetForm = 2, kBothForms = kQueryForm | kSetForm };

enum ESuffixKind : int32_t {
    kNoSuffix = 1,         // the keyword takes no numeric suffix
    kSuffixToHandler = 2,  // the suffix goes to the handler (a kSuffix parameter)
};

// What a node is for, as the command reference (docs/scpi.md) prints it.
struct sNodeDoc {
    const char* what = nullptr;  // one line: what the command does; null for a node that only leads on
    uint32_t serves = 0;         // bit p set: personality p serves it; 0 where nothing does
};

// The node id of the common commands ("*IDN"): they have no children.
inline constexpr int32_t kCommonCommand = -1;

struct sTreeNode {
    const char* keyword;  // long form, lower case
    int32_t shortLength;  // kNoShortForm, or the leading characters of the short form
    int32_t parentId;     // id of the parent in the previous level (0 on level 0)
    int32_t nodeId;       // unique within the level; kCommonCommand for the common commands
    bool optional;        // may be left out of a header
    int32_t suffixKind;   // ESuffixKind
    Handler handler;      // null: the node only leads to its children
    int32_t forms;        // EForms the handler serves; 0 without a handler
    const sParamDesc* descriptors;
    std::size_t descriptorCount;
    sNodeDoc doc;
};

// A node row with named fields; what a row leaves out is what a node that
// only leads to its children has: Node({.keyword = "system", .shortLength = 4, .id = 1}).
struct SNodeRow {
    const char* keyword;
    int32_t shortLength = kNoShortForm;
    int32_t parent = 0;
    int32_t id = 0;
    bool optional = false;
    int32_t suffix = kNoSuffix;
    Handler handler = nullptr;
    int32_t forms = 0;
    std::span<const sParamDesc> params = {};
    sNodeDoc doc = {};
};
constexpr sTreeNode Node(const SNodeRow& row) {
    return {.keyword = row.keyword,
            .shortLength = row.shortLength,
            .parentId = row.parent,
            .nodeId = row.id,
            .optional = row.optional,
            .suffixKind = row.suffix,
            .handler = row.handler,
            .forms = row.forms,
            .descriptors = row.params.data(),
            .descriptorCount = row.params.size(),
            .doc = row.doc};
}

struct STree {
    const sTreeNode* nodes;
    std::size_t count;
};

// A whole tree: its levels, level 0 first.
using CommandTree = std::span<const STree>;

// The nodes of level `level` + 1 whose parent is `node`, in table order.
std::vector<const sTreeNode*> Children(CommandTree tree, std::size_t level, const sTreeNode& node);

// The level a node belongs to, or -1 when it is not in the tree.
int LevelOf(CommandTree tree, const sTreeNode* node);

// The parent of a node at `level` (> 0), or null.
const sTreeNode* Parent(CommandTree tree, std::size_t level, const sTreeNode& node);

// The code of the keyword at `position` of the node's first descriptor;
// kNoCode when there is none (no node, no such keyword, or no code).
int32_t KeywordCode(const sTreeNode* node, std::size_t position);
// The position of the keyword of the node's first descriptor that stands
// for `code`, or `otherwise` when none does.
inline constexpr std::size_t kNoKeyword = SIZE_MAX;
std::size_t KeywordPosition(const sTreeNode* node, int32_t code, std::size_t otherwise);

}  // namespace vinstr::scpi
