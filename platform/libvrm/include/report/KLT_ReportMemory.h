// A memory budget that report loads draw from while they decode, shared with whatever else
// holds it (a store's loaded reports). Thread-safe.
#pragma once

#include "KLT_Types.h"

#include <string>

class KLT_ReportMemory
{
public:
    virtual ~KLT_ReportMemory() = default;
    // Takes bytes more of the budget for a taker that will then hold total; false, with the
    // reason (which names the total), when it has no room for them.
    virtual bool Take(KLT_U64 bytes, KLT_U64 total, std::string *why) = 0;
    // Gives back bytes taken.
    virtual void Give(KLT_U64 bytes) = 0;
};
