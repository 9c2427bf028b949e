// Feeds arbitrary bytes to the classification module reader: it must refuse them cleanly, or
// build a module whose classes all hold valid rules within the bounds.
#include "KLT_Report.h"
#include "VRM_ClsModuleFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

unsigned CountClasses(KLT_List<KLT_ClsClassGroup *> *groups)
{
    unsigned n = 0;
    for (auto *g = groups->GetHead(); g; g = g->next)
        n += g->GetValue()->GetClassCount() + CountClasses(g->GetValue()->GetGroupList());
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (KLT_SetReportEcho(false), true);
    (void)quiet;
    KLT_ClsModule module;
    std::string error;
    if (!VRM_ParseClsModule(reinterpret_cast<const char *>(data), size, "fuzz", &module, &error)) {
        if (error.empty() || module.GetGroupList()->Count() != 0)
            __builtin_trap();
        return 0;
    }
    unsigned classes = CountClasses(module.GetGroupList());
    if (!module.Validate() || classes == 0 || classes > KLT_CLS_MODULE_MAX_CLASSES || module.GetClassList()->Count() != 0)
        __builtin_trap();
    return 0;
}
