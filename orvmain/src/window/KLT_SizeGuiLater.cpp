// Commands of the main window whose parts are not built yet. Each says so in the log.
#include "KLT_SizeGui.h"

#include "KLT_Report.h"

void KLT_SizeGui::NotAvailable(const char *slot)
{
    KLT_REPORT(3, "KLT_SizeGui::%s: not available yet", slot);
}

