// Commands of the main window whose parts are not built yet. Each says so in the log.
#include "KLT_SizeGui.h"

#include "KLT_Report.h"

void KLT_SizeGui::NotAvailable(const char *slot)
{
    KLT_REPORT(3, "KLT_SizeGui::%s: not available yet", slot);
}

void KLT_SizeGui::ClsSetFilters() { NotAvailable("ClsSetFilters"); }
void KLT_SizeGui::ClsItemClicked(const QModelIndex &) { ClsSetFilters(); }
void KLT_SizeGui::ClsClearFilters() { NotAvailable("ClsClearFilters"); }
void KLT_SizeGui::ClsEditFilters() { NotAvailable("ClsEditFilters"); }
void KLT_SizeGui::ItemClicked(const QModelIndex &) { NotAvailable("ItemClicked"); }
void KLT_SizeGui::OpenDirLocation() { NotAvailable("OpenDirLocation"); }
void KLT_SizeGui::GoUp() { NotAvailable("GoUp"); }
void KLT_SizeGui::ClassifyFiles() { NotAvailable("ClassifyFiles"); }
void KLT_SizeGui::HashSignatures() { NotAvailable("HashSignatures"); }
void KLT_SizeGui::SearchFiles() { NotAvailable("SearchFiles"); }
void KLT_SizeGui::CopyFiles() { NotAvailable("CopyFiles"); }
void KLT_SizeGui::MoveFiles() { NotAvailable("MoveFiles"); }
void KLT_SizeGui::CopyFilesGZip() { NotAvailable("CopyFilesGZip"); }
void KLT_SizeGui::MoveFilesGZip() { NotAvailable("MoveFilesGZip"); }
void KLT_SizeGui::DeleteFiles() { NotAvailable("DeleteFiles"); }
void KLT_SizeGui::ShowActions() { NotAvailable("ShowActions"); }
void KLT_SizeGui::ViewReports() { NotAvailable("ViewReports"); }
int KLT_SizeGui::LoadUserNames() { NotAvailable("LoadUserNames"); return 0; }
int KLT_SizeGui::CheckProcessIdle() { NotAvailable("CheckProcessIdle"); return m_running ? 0 : 1; }
