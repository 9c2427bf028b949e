// Helpers for the record tests: fill every listed field of a record with distinct values,
// and list the fields as "name=value" texts to compare two records.
#pragma once

#include "KLT_Types.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testkit {

struct Filler
{
    unsigned n = 0;
    void operator()(const char *, KLT_U32 &v) { v = 1000u + ++n; }
    void operator()(const char *, int &v) { v = static_cast<int>(2 + ++n); }
    void operator()(const char *, KLT_U64 &v) { v = 0x100000000ull * (++n) + 7; }
    void operator()(const char *, KLT_U16 &v) { v = static_cast<KLT_U16>(100 + ++n); }
    void operator()(const char *, double &v) { v = ++n + 0.25; }
    template <size_t N> void operator()(const char *name, char (&text)[N])
    {
        // Long texts get more than 259 bytes; every text carries a multi-byte character.
        std::string value = std::string(name) + "-" + std::to_string(++n) + "-\xC3\xA9";
        while (N > 300 && value.size() < 290)
            value += "/dir";
        std::snprintf(text, N, "%s", value.c_str());
    }
};

struct Collector
{
    std::vector<std::string> fields;
    template <class T> void operator()(const char *name, T &v) { fields.push_back(std::string(name) + "=" + std::to_string(v)); }
    template <size_t N> void operator()(const char *name, char (&text)[N]) { fields.push_back(std::string(name) + "=" + text); }
};

template <class R> std::vector<std::string> Fields(R &record)
{
    Collector c;
    record.VisitFields(c);
    return c.fields;
}

template <class R> void Fill(R &record, unsigned start = 0)
{
    Filler f;
    f.n = start;
    record.VisitFields(f);
}

} // namespace testkit
