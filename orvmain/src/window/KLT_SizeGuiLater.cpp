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
void KLT_SizeGui::ChartsMenuTriggered(QAction *) { NotAvailable("ChartsMenuTriggered"); }
void KLT_SizeGui::TopFilesMenuTriggered(QAction *) { NotAvailable("TopFilesMenuTriggered"); }
void KLT_SizeGui::ViewSlides() { NotAvailable("ViewSlides"); }
void KLT_SizeGui::ViewReports() { NotAvailable("ViewReports"); }
void KLT_SizeGui::LoadResults() { NotAvailable("LoadResults"); }
void KLT_SizeGui::OpenReportDatabase() { NotAvailable("OpenReportDatabase"); }
void KLT_SizeGui::SaveReport() { NotAvailable("SaveReport"); }
void KLT_SizeGui::AnalyzeNetwork() { NotAvailable("AnalyzeNetwork"); }
void KLT_SizeGui::OpenFileNavigator() { NotAvailable("OpenFileNavigator"); }
void KLT_SizeGui::WizardActionTriggered(QAction *) { NotAvailable("WizardActionTriggered"); }
void KLT_SizeGui::ExportConfiguration() { NotAvailable("ExportConfiguration"); }
void KLT_SizeGui::ImportConfiguration() { NotAvailable("ImportConfiguration"); }
void KLT_SizeGui::ConnectNetworkDrive() { NotAvailable("ConnectNetworkDrive"); }
void KLT_SizeGui::ManageNetworkDrives() { NotAvailable("ManageNetworkDrives"); }
void KLT_SizeGui::NotificationSounds() { NotAvailable("NotificationSounds"); }
void KLT_SizeGui::ManagePlugins() { NotAvailable("ManagePlugins"); }
void KLT_SizeGui::AdvancedOptions() { NotAvailable("AdvancedOptions"); }
