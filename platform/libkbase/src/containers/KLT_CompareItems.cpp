/*
 * Compares two sort pairs by name, ignoring ASCII case, in the form qsort expects; pairs without a
 * name come last.
 */
#include "KLT_List.h"

#include <cstring>

int klt_compare_items(const void *a, const void *b)
{
    const char *x = static_cast<const tagKLT_SORT_PAIR *>(a)->name;
    const char *y = static_cast<const tagKLT_SORT_PAIR *>(b)->name;
    if (!x || !y)
        return (x ? 0 : 1) - (y ? 0 : 1); // items without a name go last
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(x),
                             *q = reinterpret_cast<const unsigned char *>(y);
         ; ++p, ++q) {
        int c = (*p >= 'A' && *p <= 'Z') ? *p + 32 : *p;
        int d = (*q >= 'A' && *q <= 'Z') ? *q + 32 : *q;
        if (c != d)
            return c < d ? -1 : 1;
        if (!c)
            break;
    }
    // Names that differ only in case still get a fixed order: "A" (65) before "a" (97).
    int raw = std::strcmp(x, y);
    return raw < 0 ? -1 : raw > 0 ? 1 : 0;
}
