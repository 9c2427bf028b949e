// Feeds arbitrary bytes to the report loader: it must reject them cleanly or load a report
// that saves again.
#include "KLT_Report.h"
#include "KLT_SizeReport.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (KLT_SetReportEcho(false), true);
    (void)quiet;
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    if (report.LoadFromBuffer(data, size, 0, &error) && report.LoadFromBuffer(data, size, 1, &error)) {
        std::string again;
        if (!report.SaveToBuffer(&again, &error))
            __builtin_trap();
        KLT_SizeReport copy(nullptr, nullptr, nullptr);
        if (!copy.LoadFromBuffer(again.data(), again.size(), 1, &error) || !copy.IsSameContent(report))
            __builtin_trap();
    }
    return 0;
}
