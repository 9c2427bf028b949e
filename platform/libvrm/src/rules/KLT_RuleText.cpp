#define PCRE2_CODE_UNIT_WIDTH 8
#include "KLT_RuleText.h"

#include "KLT_SearchRuleKinds.h"

#include <fnmatch.h>
#include <pcre2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;
constexpr size_t kMaxPatternFile = 1u << 20;
constexpr size_t kMaxPatterns = 10000;

thread_local bool t_limitHit = false;

bool ReadPatternFile(const char *path, std::vector<std::string> *lines, std::string *error)
{
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        *error = std::string("cannot open pattern file ") + path + " - " + std::strerror(errno);
        return false;
    }
    std::string data;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        data.append(buffer, n);
        if (data.size() > kMaxPatternFile) {
            std::fclose(f);
            *error = std::string("pattern file too large: ") + path;
            return false;
        }
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *error = std::string("cannot read pattern file ") + path;
        return false;
    }
    size_t pos = 0;
    while (pos <= data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos)
            end = data.size();
        std::string line = data.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty()) {
            if (lines->size() >= kMaxPatterns) {
                *error = std::string("too many patterns in ") + path;
                return false;
            }
            lines->push_back(line);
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
    pcre2_match_context_free(static_cast<pcre2_match_context *>(context));
}

std::shared_ptr<const VRM_TextPattern> VRM_CompileTextPattern(KLT_U32 op, const char *text, bool caseless,
                                                              std::string *error)
{
    std::vector<std::string> sources;
    if (op == KLT_OP_REGEX_FILE) {
        if (!text || !*text) {
            *error = "no pattern file";
            return nullptr;
        }
        if (!ReadPatternFile(text, &sources, error))
            return nullptr;
    } else {
        sources.emplace_back(text ? text : "");
    }
    auto pattern = std::make_shared<VRM_TextPattern>();
    auto *context = pcre2_match_context_create(nullptr);
    if (!context) {
        *error = "out of memory";
        return nullptr;
    }
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    pattern->context = context;
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (caseless ? PCRE2_CASELESS : 0);
    for (const auto &source : sources) {
        int code = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code *compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                                             &code, &offset, nullptr);
        if (!compiled) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(code, message, sizeof message);
            *error = "bad regular expression \"" + source + "\" at " + std::to_string(offset) + ": " +
                     reinterpret_cast<const char *>(message);
            return nullptr;
        }
        pattern->codes.push_back(compiled);
    }
    return pattern;
}

int VRM_MatchTextPattern(const VRM_TextPattern &pattern, const char *text)
{
    auto *context = static_cast<pcre2_match_context *>(pattern.context);
    for (void *code : pattern.codes) {
        auto *compiled = static_cast<pcre2_code *>(code);
        pcre2_match_data *data = pcre2_match_data_create_from_pattern(compiled, nullptr);
        if (!data)
            return 0;
        int rc = pcre2_match(compiled, reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED, 0, 0, data, context);
        pcre2_match_data_free(data);
        if (rc >= 0)
            return 1;
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
            t_limitHit = true;
    }
    return 0;
}

bool VRM_TakePatternLimitHit()
{
    bool hit = t_limitHit;
    t_limitHit = false;
    return hit;
}

int VRM_MatchWildcard(const char *pattern, const char *text, bool caseless)
{
    return fnmatch(pattern, text, caseless ? FNM_CASEFOLD : 0) == 0 ? 1 : 0;
}
