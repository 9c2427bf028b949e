// The classification plug-ins with module files: the plug-ins dialog (a module with its groups
// and classes, a faulty module with its fault), the picker, and the results of a module's run.
#include "tour/tour.h"

#include "KLT_ClsManager.h"
#include "KLT_ClsPluginsDlg.h"
#include "KLT_ClsResultsDlg.h"
#include "KLT_PluginSelectDlg.h"
#include "VRM_ClsModuleFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

namespace {

const char *const kProjectModule = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<ClassificationModule version="1.2" author="Build Team" date="2026/12/01">
  <Group name="Sources">
    <Class name="C and C++"><Rule type="6" Operator="EQ" ExtData="cpp h c"/></Class>
    <Class name="Data Files"><Rule type="6" Operator="EQ" ExtData="csv xml"/></Class>
  </Group>
  <Group name="Media">
    <Group name="Pictures">
      <Class name="Images"><Rule type="6" Operator="EQ" ExtData="png jpg"/></Class>
    </Group>
    <Class name="Sound"><Rule type="6" Operator="EQ" ExtData="mp3"/></Class>
  </Group>
  <Group name="Build Output">
    <Class name="Logs"><Rule type="1" Operator="WILDCARD" Text="*.log"/></Class>
    <Class name="Archives and Images"><Rule type="6" Operator="EQ" ExtData="zip iso"/></Class>
  </Group>
</ClassificationModule>
)XML";

void WriteModule(const QString &path, const char *text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) < 0)
        TourFail("cannot write a module file");
}

// Module files in a directory of their own, used as the system module directory.
struct TourModules
{
    TourModules()
    {
        WriteModule(dir.path() + "/Project Files.xml", kProjectModule);
        WriteModule(dir.path() + "/Old Layout.xml", "<ClassificationModule>\n  <Class name=\"A\"/>\n</ClassificationModule>\n");
        VRM_SetClsModuleSystemDir(dir.path().toUtf8().constData());
    }
    ~TourModules() { VRM_SetClsModuleSystemDir(nullptr); }
    QTemporaryDir dir;
};

} // namespace

ORV_TOUR_SCENE(PluginModules, 350)
{
    KLT_SizeGui *w = tour.window;
    TourModules modules;
    {
        KLT_ClsPluginsDlg dialog(w, w->GetProductConfig(), w->GetUserConfig(), nullptr);
        dialog.FillDialog();
        dialog.GetView()->setCurrentItem(dialog.GetView()->topLevelItem(2));
        dialog.show();
        TourShot(&dialog, "plugins-modules");
    }
    {
        KLT_PluginSelectDlg picker(w, w->GetProductConfig(), w->GetUserConfig(), nullptr);
        picker.FillDialog();
        picker.GetView()->setCurrentItem(picker.GetView()->topLevelItem(1));
        picker.show();
        TourShot(&picker, "plugin-picker-modules");
    }
    KLT_ClsCommand command(w->GetUserConfig());
    command.AddInputDir(tour.tree.toUtf8().constData());
    command.SetPluginName("Project Files");
    KLT_ClsManager manager(w->GetProductConfig(), w->GetUserConfig(), nullptr);
    if (!manager.Init(&command) || !manager.StartProcess())
        return TourFail("the module's classification does not start");
    TourWait([&manager] { return manager.GetProcessStatus() != 11; }, "the module's classification");
    KLT_ClsResultsDlg results(w, w->GetProductConfig(), w->GetUserConfig(), nullptr, manager.GetClsReport());
    results.UpdateDialog();
    results.show();
    TourShot(&results, "classification-results-module");
}
