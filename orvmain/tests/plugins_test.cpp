// The classification plug-in dialogs with module files: the plug-ins dialog lists the built-in
// plug-in, the usable modules with their groups and classes and the faulty ones with their
// fault; the picker offers only usable ones, and a module picked there classifies the main
// window's results.
#include "gui_fixture.h"

#include "KLT_ClsPluginsDlg.h"
#include "KLT_ClsResultsDlg.h"
#include "KLT_FileTypes.h"
#include "KLT_PluginSelectDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_StatusWidgets.h"
#include "VRM_ClsModuleFiles.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

using namespace orv_test;

namespace {

// Two shapes are needed by the tests below: Media mixes a sub-group with a direct class, while
// Logs holds a single class of its own name. ModuleHome also replaces the strings 2.1 and Test
// Author in a copy, so both must stay in this text.
const char *const kModule = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<ClassificationModule version="2.1" author="Test Author">
  <Group name="Media">
    <Group name="Pictures">
      <Class name="Photos"><Rule type="6" Operator="EQ" ExtData="jpg png"/></Class>
    </Group>
    <Class name="Sound"><Rule type="6" Operator="EQ" ExtData="mp3"/></Class>
  </Group>
  <Group name="Logs">
    <Class name="Logs"><Rule type="1" Operator="WILDCARD" Text="*.log"/></Class>
  </Group>
</ClassificationModule>
)XML";

// A failed QVERIFY here returns from Write alone: the running test is marked as failed, but the
// caller goes on. The data is on disk once Write returns, because the QFile destructor closes the
// file.
void Write(const QString &path, const QByteArray &data)
{
    // QFile::open creates a missing file but not its directory.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A home with a user module, a broken user module and a system module.
struct ModuleHome : Home
{
    ModuleHome()
    {
        userDir = Path(".local/share/orvandi/plugins");
        systemDir = Path("system-plugins");
        Write(userDir + "/Media Sorter.xml", kModule);
        // Both elements are left open, so the XML is not well formed and the module has to be
        // listed with a fault.
        Write(userDir + "/Broken.xml", "<ClassificationModule>\n<Class name=\"A\">\n");
        // The system module has the same groups and rules as the user's one, so only its file
        // name, version and author tell them apart.
        QByteArray other(kModule);
        other.replace("2.1", "1.0").replace("Test Author", "Site Admin");
        Write(systemDir + "/Site Types.xml", other);
        VRM_SetClsModuleSystemDir(systemDir.toUtf8().constData());
    }
    // The setting is kept outside this object, so it must not go on naming a directory of a home
    // that is being destroyed.
    ~ModuleHome() { VRM_SetClsModuleSystemDir(nullptr); }
    QString userDir, systemDir;
};

// Reads the top-level rows only, in view order, so comparing the result checks the order and
// number of rows as well as their texts.
QStringList Column(QTreeWidget *view, int column)
{
    QStringList out;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        out << view->topLevelItem(i)->text(column);
    return out;
}

} // namespace

// QTest runs each private slot as a test, in the order declared. Each one builds its own
// ModuleHome, so files removed by one test do not affect the next.
class PluginsTest : public QObject
{
    Q_OBJECT
private slots:
    void PluginsDialogListsModulesTheirClassesAndFaults();
    void PickerOffersUsableModulesOnly();
    void PickedModuleClassifiesTheResults();
};

void PluginsTest::PluginsDialogListsModulesTheirClassesAndFaults()
{
    ModuleHome home;
    KLT_ClsPluginsDlg dialog(nullptr, nullptr, nullptr, nullptr);
    QVERIFY(dialog.FillDialog());
    QTreeWidget *view = dialog.GetView();
    // Names are the file names without .xml. Broken and Media Sorter come from the user directory,
    // Site Types from the system one.
    QCOMPARE(Column(view, 0), (QStringList{KLT_DEFAULT_CLS_PLUGIN, "Broken", "Media Sorter", "Site Types"}));
    QCOMPARE(Column(view, 1), (QStringList{"1.0", "", "2.1", "1.0"}));
    QCOMPARE(Column(view, 2), (QStringList{"built-in", "", "Test Author", "Site Admin"}));
    QStringList status = Column(view, 3);
    QCOMPARE(status[0], QString("Ready"));
    // Only the start is compared, which leaves the line number and the wording of the fault open.
    QVERIFY2(status[1].startsWith("Error: line "), qPrintable(status[1]));
    QCOMPARE(status[2], QString("Ready"));
    // The class opened before the fault must not show up as a child.
    QCOMPARE(view->topLevelItem(1)->childCount(), 0);
    QCOMPARE(view->topLevelItem(2)->toolTip(0), home.userDir + "/Media Sorter.xml");

    // A module shows its groups, sub-groups and classes; the built-in plug-in its categories.
    QTreeWidgetItem *module = view->topLevelItem(2);
    QVERIFY(module->isExpanded());
    QCOMPARE(module->childCount(), 2);
    QTreeWidgetItem *media = module->child(0);
    QCOMPARE(media->text(0), QString("Media"));
    QCOMPARE(media->childCount(), 2);
    QCOMPARE(media->child(0)->text(0), QString("Pictures"));
    QCOMPARE(media->child(0)->child(0)->text(0), QString("Photos"));
    QCOMPARE(media->child(1)->text(0), QString("Sound"));
    QCOMPARE(module->child(1)->text(0), QString("Logs"));
    QCOMPARE(module->child(1)->childCount(), 0); // a group whose one class bears its name
    QTreeWidgetItem *builtin = view->topLevelItem(0);
    QVERIFY(!builtin->isExpanded());
    // childCount() is an int, and QCOMPARE needs both sides to have the same type, hence the
    // conversion.
    QCOMPARE(KLT_U32(builtin->childCount()), VRM_GetFileTypeCategoryCount());
    QCOMPARE(builtin->child(0)->childCount(), 0);

    QVERIFY(dialog.GetDirsLabel()->text().contains(home.userDir));
    QVERIFY(dialog.GetDirsLabel()->text().contains(home.systemDir));

    // Alone, the built-in plug-in shows its categories.
    QFile::remove(home.userDir + "/Media Sorter.xml");
    QFile::remove(home.userDir + "/Broken.xml");
    QFile::remove(home.systemDir + "/Site Types.xml");
    // Refilling the same dialog must replace the four earlier rows, not add to them. Items are
    // fetched from the view again, as the pointers taken before may no longer be valid.
    QVERIFY(dialog.FillDialog());
    QCOMPARE(view->topLevelItemCount(), 1);
    QVERIFY(view->topLevelItem(0)->isExpanded());
}

void PluginsTest::PickerOffersUsableModulesOnly()
{
    ModuleHome home;
    // Shared by both pickers below, so the messages they cause add up in one list.
    Boxes boxes;
    KLT_PluginSelectDlg picker(nullptr, nullptr, nullptr, nullptr);
    QVERIFY(picker.FillDialog());
    QTreeWidget *view = picker.GetView();
    // The names are in column 1 here, not 0 as in the plug-ins dialog; column 0 carries the icon.
    // Broken is left out.
    QCOMPARE(Column(view, 1), (QStringList{KLT_DEFAULT_CLS_PLUGIN, "Media Sorter", "Site Types"}));
    QCOMPARE(Column(view, 2), (QStringList{"built-in", "Test Author", "Site Admin"}));
    QVERIFY(!view->topLevelItem(1)->icon(0).isNull());

    // No choice keeps the dialog open with the message; a choice gives its module name.
    picker.show();
    QTest::mouseClick(picker.GetClassifyButton(), Qt::LeftButton);
    QVERIFY(boxes.Saw("Message|Select a file classification plugin"));
    QVERIFY(picker.isVisible());
    view->setCurrentItem(view->topLevelItem(2));
    QTest::mouseClick(picker.GetClassifyButton(), Qt::LeftButton);
    QCOMPARE(picker.result(), int(QDialog::Accepted));
    char name[260];
    QVERIFY(picker.GetData(name, sizeof name));
    QCOMPARE(QString(name), QString("Site Types"));

    // Enter is Classify, in the list or on the focused Cancel: no choice keeps the dialog open
    // with the message, a choice is taken.
    KLT_PluginSelectDlg keys(nullptr, nullptr, nullptr, nullptr);
    QVERIFY(keys.FillDialog());
    keys.show();
    QTest::keyClick(keys.GetView(), Qt::Key_Return);
    // One message came from the click in the first picker, the second from Return in this one.
    QCOMPARE(boxes.seen.filter("Select a file classification plugin").size(), 2);
    QVERIFY(keys.isVisible());
    keys.GetView()->setCurrentItem(keys.GetView()->topLevelItem(1));
    // The keypad's Enter is a different key code from Return. It goes to the focused widget, where
    // a Cancel button could otherwise take it as its own click.
    QTest::keyClick(keys.focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(keys.result(), int(QDialog::Accepted));
    QVERIFY(keys.GetData(name, sizeof name));
    QCOMPARE(QString(name), QString("Media Sorter"));
}

void PluginsTest::PickedModuleClassifiesTheResults()
{
    ModuleHome home;
    Boxes boxes;
    // The module's rules match 8 of the 24 files: 2 png, 2 jpg and 2 mp3 make Media=6, with
    // Pictures counted into its parent group, and 2 log files make Logs=2. The other 16 match no
    // rule and give no row.
    QString root = MakeTree(home, "tree", 24);
    auto w = StartWindow();
    QVERIFY(w);
    SetInputs(w.get(), {root});
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);

    QString title, rows;
    QStringList offered;
    // The handlers are set up before ClassifyFiles because that call runs the dialogs itself. Each
    // handler registers the one for the next dialog before it returns, so the chain follows
    // picker, progress and results. The captured locals must outlive the call.
    OnDialog<KLT_PluginSelectDlg>([&](KLT_PluginSelectDlg *d) {
        offered = Column(d->GetView(), 1);
        d->GetView()->setCurrentItem(d->GetView()->topLevelItem(1));
        d->Accept();
        OnDialog<KLT_ProcessDlg>([&](KLT_ProcessDlg *p) {
            CloseWhenEnded(p);
            OnDialog<KLT_ClsResultsDlg>([&](KLT_ClsResultsDlg *r) {
                title = r->windowTitle();
                QStringList names;
                QAbstractItemModel *model = r->GetView()->model();
                for (int i = 0; i < model->rowCount(); ++i)
                    names << model->index(i, 1).data().toString() + "=" + model->index(i, 2).data().toString();
                rows = names.join(",");
                r->reject();
            });
        });
    });
    w->ClassifyFiles();
    QCOMPARE(offered, (QStringList{KLT_DEFAULT_CLS_PLUGIN, "Media Sorter", "Site Types"}));
    QCOMPARE(title, QString("Media Sorter - File Classification Results"));
    // 24 files of 12 extensions in turn: png, mp3, jpg and log twice each.
    QCOMPARE(rows, QString("Media=6,Logs=2"));

    // The picker comes with the module chosen last selected, and Classify takes it at once;
    // alone, the built-in plug-in is selected.
    auto picked = [&w] {
        QString name;
        OnDialog<KLT_PluginSelectDlg>([&](KLT_PluginSelectDlg *d) {
            // Zeroed, and copied to name only if GetData succeeds, so picked() returns an empty
            // string when no row is selected.
            char text[260] = {};
            if (d->GetData(text, sizeof text))
                name = QString::fromUtf8(text);
            QTest::mouseClick(d->GetClassifyButton(), Qt::LeftButton);
            // A picker still open after the click has refused it. It is closed here, and no
            // handlers are registered for dialogs that will not come.
            if (d->isVisible()) {
                d->reject(); // nothing was selected
                return;
            }
            OnDialog<KLT_ProcessDlg>([](KLT_ProcessDlg *p) {
                CloseWhenEnded(p);
                OnDialog<KLT_ClsResultsDlg>([](KLT_ClsResultsDlg *r) { r->reject(); });
            });
        });
        w->ClassifyFiles();
        return name;
    };
    // The selection comes from the first ClassifyFiles run, where row 1 was accepted in a
    // different picker.
    QCOMPARE(picked(), QString("Media Sorter"));
    // Broken.xml stays in place but is not offered, so removing these two leaves the built-in
    // plug-in alone, and the module chosen last no longer exists.
    QFile::remove(home.userDir + "/Media Sorter.xml");
    QFile::remove(home.systemDir + "/Site Types.xml");
    QCOMPARE(picked(), QString(KLT_DEFAULT_CLS_PLUGIN));
}

// The widgets need a QApplication before any test runs. The exit code is nonzero when a test
// fails.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    PluginsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "plugins_test.moc"
