#define PCRE2_CODE_UNIT_WIDTH 8
#include "KLT_RuleText.h"

#include "KLT_SearchRuleKinds.h"

#include "KLT_RegularFile.h"

#include <fnmatch.h>
#include <pcre2.h>

#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;
constexpr size_t kMaxPatternFile = 1u << 20;
constexpr size_t kMaxPatterns = 10000;

// Every item a pattern tries is a step of the file's scope: the budget and the stop hold
// within one match too, whatever the match limit per start position allows.
int OnPatternStep(pcre2_callout_block *, void *scope)
{
    return static_cast<KLT_RuleScope *>(scope)->Step() ? 0 : PCRE2_ERROR_CALLOUT;
}

// What a thread matches with, made once: the limits, the step callout (whose data is the
// scope of the match), and match data that only asks whether there is a match.
struct Matcher
{
    pcre2_match_context *context = pcre2_match_context_create(nullptr);
    pcre2_match_data *data = pcre2_match_data_create(1, nullptr);
    Matcher()
    {
        if (!context)
            return;
        pcre2_set_match_limit(context, kMatchLimit);
        pcre2_set_depth_limit(context, kDepthLimit);
    }
    ~Matcher()
    {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
    }
};
thread_local Matcher t_matcher __attribute__((tls_model("initial-exec")));

// The named file's text: a regular file only, opened without waiting (KLT_ReadRegularFile).
// Messages name the file, never its content.
bool ReadPatternFile(const char *path, std::string *data, std::string *error)
{
    std::string why;
    if (KLT_ReadRegularFile(path, kMaxPatternFile, data, &why))
        return true;
    *error = std::string("cannot use the pattern file ") + path + " - " + why;
    return false;
}

// The non-empty lines of a pattern file, each with its line number.
bool SplitPatternLines(const std::string &data, const char *path, std::vector<std::pair<std::string, size_t>> *lines,
                       std::string *error)
{
    size_t pos = 0, number = 0;
    while (pos <= data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos)
            end = data.size();
        ++number;
        std::string line = data.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty()) {
            if (lines->size() >= kMaxPatterns) {
                *error = std::string("too many patterns in the pattern file ") + path;
                return false;
            }
            lines->emplace_back(std::move(line), number);
        }
        pos = end + 1;
    }
    return true;
}

} // namespace

VRM_TextPattern::~VRM_TextPattern()
{
    for (void *code : codes)
        pcre2_code_free(static_cast<pcre2_code *>(code));
}

std::shared_ptr<const VRM_TextPattern> VRM_CompileTextPattern(KLT_U32 op, const char *text, bool caseless,
                                                              std::string *error)
{
    // The patterns and their line numbers (0 for the rule's own text).
    std::vector<std::pair<std::string, size_t>> sources;
    if (op == KLT_OP_REGEX_FILE) {
        if (!text || !*text) {
            *error = "no pattern file";
            return nullptr;
        }
        std::string data;
        if (!ReadPatternFile(text, &data, error) || !SplitPatternLines(data, text, &sources, error))
            return nullptr;
    } else {
        sources.emplace_back(text ? text : "", 0);
    }
    auto pattern = std::make_shared<VRM_TextPattern>();
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_AUTO_CALLOUT | (caseless ? PCRE2_CASELESS : 0);
    for (const auto &[source, line] : sources) {
        int code = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code *compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                                             &code, &offset, nullptr);
        if (!compiled) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(code, message, sizeof message);
            // A line of a pattern file is named by its number: the file may be another's.
            *error = (line ? "bad regular expression on line " + std::to_string(line) + " of the pattern file " + text
                           : "bad regular expression \"" + source + "\"") +
                     " at " + std::to_string(offset) + ": " + reinterpret_cast<const char *>(message);
            return nullptr;
        }
        pattern->codes.push_back(compiled);
    }
    return pattern;
}

int VRM_MatchTextPattern(const VRM_TextPattern &pattern, const char *text)
{
    KLT_RuleScope own; // joins the scope open on the thread, if any
    KLT_RuleScope &scope = own.Active();
    Matcher &matcher = t_matcher;
    if (!matcher.context || !matcher.data)
        return 0;
    pcre2_set_callout(matcher.context, OnPatternStep, &scope);
    for (void *code : pattern.codes) {
        if (!scope.BeforePattern())
            return 0;
        int rc = pcre2_match(static_cast<pcre2_code *>(code), reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED,
                             0, 0, matcher.data, matcher.context);
        if (rc >= 0)
            return 1;
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_NOMEMORY)
            scope.EndByLimit();
        if (scope.HasEnded())
            return 0;
    }
    return 0;
}

int VRM_MatchWildcard(const char *pattern, const char *text, bool caseless)
{
    return fnmatch(pattern, text, caseless ? FNM_CASEFOLD : 0) == 0 ? 1 : 0;
}
