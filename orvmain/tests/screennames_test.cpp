// Names that hold formatting characters (a right-to-left override that makes "evil<RLO>fdp.exe"
// read as "evilexe.pdf") and line breaks, scanned by the main window: the main view, the path in
// the status bar, the Top Files, the classification list and the properties' title show each
// name on one line with every such character as U+FFFD, while the operations on the rows still
// reach the files by their real names.
#include "KLT_ClsResultsDlg.h"
#include "KLT_ClsViewLoader.h"
#include "KLT_FilePropDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_PixmapFactory.h"
#include "KLT_PluginSelectDlg.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReport.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui_fixture.h"

using namespace orv_test;

namespace {

const QChar R(0xFFFD);

// The fixture's files and directories: the raw name and how the screen shows it.
struct Name
{
    QString raw, shown;
};
const Name kEvil{QString("evil") + QChar(0x202E) + "fdp.exe", QString("evil") + R + "fdp.exe"};
const Name kLines{QString("line") + QChar(0x85) + QChar(0x2028) + QChar(0x2029) + "three.txt",
                  QString("line") + R + R + R + "three.txt"};
const Name kOnlySeparator{QString(QChar(0x2028)), QString(R)};
// Bidirectional marks, then the invisible zero width space, word joiner and byte-order mark.
const Name kMarks{QString("marks") + QChar(0x061C) + QChar(0x200E) + QChar(0x200F) + QChar(0x2067) + QChar(0x200B) +
                      QChar(0x2060) + QChar(0xFEFF) + ".txt",
                  QString("marks") + R + R + R + R + R + R + R + ".txt"};
const Name kDir{QString("dir") + QChar(0x2028) + "a\nb" + QChar(0xFEFF), QString("dir") + R + "a" + R + "b" + R};

void Write(const QString &path, int size)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(QByteArray(size, 'n'));
}

// The display texts of column 1 of a model's rows.
QStringList Column1(const QAbstractItemModel *model)
{
    QStringList texts;
    for (int r = 0; r < model->rowCount(); ++r)
        texts << model->index(r, 1).data().toString();
    return texts;
}

// The row of the main view whose entry has that real name.
int RowOfRaw(KLT_SizeGuiModel *model, const QString &raw)
{
    for (int r = 0; r < model->rowCount(); ++r)
        if (QString::fromUtf8(model->GetItem(model->index(r, 1))->GetName()) == raw)
            return r;
    return -1;
}

void SelectRow(QAbstractItemView *view, int row)
{
    QVERIFY(row >= 0);
    view->selectionModel()->clearSelection();
    QModelIndex index = view->model()->index(row, 0);
    view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

// The row of the main view whose entry has exactly these bytes as its name.
int RowOfBytes(KLT_SizeGuiModel *model, const QByteArray &raw)
{
    for (int r = 0; r < model->rowCount(); ++r)
        if (QByteArray(model->GetItem(model->index(r, 1))->GetName()) == raw)
            return r;
    return -1;
}

// The title of the next properties dialog.
QString PropertiesTitle(const std::function<void()> &run)
{
    QString title = "(no dialog)";
    OnDialog<KLT_FilePropDlg>([&title](KLT_FilePropDlg *d) {
        title = d->windowTitle() + "|" + d->GetValue("Name");
        d->reject();
    });
    run();
    return title;
}

// The shown paths of every file of the classification, group by group, class by class; on the
// way the properties of the file whose shown path ends in `open` are asked for.
void CollectClassified(KLT_ClsResultsDlg *d, QStringList *files, const QString &open, QString *title)
{
    QAbstractItemModel *model = d->GetView()->model();
    struct Row { int type; QString name; };
    QList<Row> rows;
    for (int r = 0; r < model->rowCount(); ++r)
        rows << Row{model->index(r, 0).data(KLT_ClsRowTypeRole).toInt(), model->index(r, 1).data().toString()};
    for (int r = 0; r < rows.size(); ++r) {
        if (rows[r].type == 1002) {
            *files << rows[r].name;
            if (rows[r].name.endsWith("/" + open)) {
                SelectRow(d->GetView(), r);
                *title = PropertiesTitle([d] { d->FileProperties(); });
            }
            continue;
        }
        if ((rows[r].type == 1000 ? d->GroupClicked(rows[r].name.toUtf8().constData())
                                  : d->ClassClicked(rows[r].name.toUtf8().constData())) != 1)
            continue;
        CollectClassified(d, files, open, title);
        d->GoUp();
    }
}

} // namespace

class ScreenNamesTest : public QObject
{
    Q_OBJECT
private slots:
    void NamesShowOnOneLineAndAsTheyAre();
    void MessagesShowTheNamesTheyQuoteAsTheyAre();
    void PropertiesNameTheCharactersNamesHide();
};

void ScreenNamesTest::NamesShowOnOneLineAndAsTheyAre()
{
    Home home;
    const QString root = home.Path("names");
    QVERIFY(QDir().mkpath(root + "/" + kDir.raw));
    Write(root + "/" + kEvil.raw, 5000);
    Write(root + "/" + kLines.raw, 4000);
    Write(root + "/" + kOnlySeparator.raw, 3000);
    Write(root + "/" + kMarks.raw, 2000);
    Write(root + "/" + kDir.raw + "/inner.bin", 1000);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    SetInputs(w.get(), {root});
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);
    QCOMPARE(w->GetSizeManager()->GetSizeReport()->GetTotalFiles(), 5u);

    // The main view: every name shown, none raw; the entries keep their real names.
    KLT_SizeGuiModel *model = w->GetSizeView()->GetModel();
    QStringList shown = Column1(model);
    shown.sort();
    QStringList expected{kEvil.shown, kLines.shown, kOnlySeparator.shown, kMarks.shown, kDir.shown};
    expected.sort();
    QCOMPARE(shown, expected);
    for (const Name *n : {&kEvil, &kLines, &kOnlySeparator, &kMarks, &kDir})
        QVERIFY2(RowOfRaw(model, n->raw) >= 0, qPrintable(n->shown));

    // The properties of the file: its title and name as shown, read from the file itself.
    SelectRow(w->GetSizeView(), RowOfRaw(model, kEvil.raw));
    QCOMPARE(PropertiesTitle([&] { w->ItemProperties(); }), kEvil.shown + " - Properties|" + kEvil.shown);

    // Into the directory by its real name: the status bar's path is one line.
    QCOMPARE(w->OpenDirectory(kDir.raw.toUtf8().constData()), 1);
    QCOMPARE(Column1(model), QStringList{"inner.bin"});
    QCOMPARE(w->GetMessageLabel()->text(), root + "/" + kDir.shown);
    w->GoUp();

    // The Top Files: shown paths; the clipboard's addresses are the real ones.
    KLT_PixmapFactory pixmaps(w->GetProductConfig());
    KLT_SizeFilesDlg files(nullptr, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), &pixmaps, nullptr);
    QCOMPARE(files.Init(w->GetSizeManager()->GetSizeReport(), nullptr, 0, nullptr), 1);
    QVERIFY(QTest::qWaitFor([&] { return files.GetTimerId() == -1 && files.GetMaxCombo()->isEnabled(); }, kLongWait));
    QStringList top;
    for (int i = 0; i < files.GetView()->topLevelItemCount(); ++i)
        top << files.GetView()->topLevelItem(i)->text(1);
    QCOMPARE(top, QStringList({root + "/" + kEvil.shown, root + "/" + kLines.shown, root + "/" + kOnlySeparator.shown,
                               root + "/" + kMarks.shown, root + "/" + kDir.shown + "/inner.bin"}));
    for (const auto &[row, name] : {std::pair{0, &kEvil}, std::pair{3, &kMarks}}) {
        QTreeWidgetItem *item = files.GetView()->topLevelItem(row);
        files.GetView()->clearSelection();
        files.GetView()->setCurrentItem(item);
        item->setSelected(true);
        files.CopyToClipboard();
        const QMimeData *data = QApplication::clipboard()->mimeData();
        QCOMPARE(data->urls().size(), 1);
        QCOMPARE(data->urls()[0].toLocalFile(), root + "/" + name->raw);
    }

    // The classification list: every file shown; the properties open the real file.
    QStringList classified;
    QString title = "(no dialog)";
    OnDialog<KLT_PluginSelectDlg>([&](KLT_PluginSelectDlg *d) {
        auto *plugins = d->findChild<QTreeWidget *>();
        QVERIFY(plugins && plugins->topLevelItemCount() > 0);
        plugins->setCurrentItem(plugins->topLevelItem(0));
        d->accept();
        OnDialog<KLT_ProcessDlg>(CloseWhenEnded);
        OnDialog<KLT_ClsResultsDlg>([&](KLT_ClsResultsDlg *r) {
            CollectClassified(r, &classified, kEvil.shown, &title);
            r->reject();
        });
    });
    w->GetSizeView()->selectionModel()->clearSelection();
    w->ClassifyFiles();
    classified.sort();
    QStringList all{root + "/" + kEvil.shown, root + "/" + kLines.shown, root + "/" + kOnlySeparator.shown,
                    root + "/" + kMarks.shown, root + "/" + kDir.shown + "/inner.bin"};
    all.sort();
    QCOMPARE(classified, all);
    QCOMPARE(title, kEvil.shown + " - Properties|" + kEvil.shown);
}

// A message that quotes names keeps its own line feeds; a name's formatting characters and
// Unicode line ends show as U+FFFD, and markup in a name stays text.
void ScreenNamesTest::MessagesShowTheNamesTheyQuoteAsTheyAre()
{
    QString text, title;
    Qt::TextFormat format = Qt::AutoText;
    KLT_SetMessageBoxHook([&](QMessageBox *box, QMessageBox::Icon, const QString &t, const QString &s) {
        title = box->windowTitle() + "|" + t;
        text = box->text() + "|" + s;
        format = box->textFormat();
        return QMessageBox::Ok;
    });
    const QByteArray message = (QString("<b>") + kEvil.raw + "</b> cannot be read.\nAlso " + kMarks.raw).toUtf8();
    KLT_MessageBox(nullptr, QMessageBox::Warning, kLines.raw.toUtf8().constData(), message.constData());
    KLT_SetMessageBoxHook({});
    const QString shown = QString("<b>") + kEvil.shown + "</b> cannot be read.\nAlso " + kMarks.shown;
    QCOMPARE(text, shown + "|" + shown);
    QCOMPARE(title, kLines.shown + "|" + kLines.shown);
    QCOMPARE(format, Qt::PlainText);
}

// Names that differ only in a character the lists show as U+FFFD (an override, a Unicode line
// end, a line feed, a byte that is not UTF-8) read the same in the main view; their properties
// name what stands there. The invisible format characters show as U+FFFD too: a byte-order
// mark no longer makes "dir<BOM>x" read as "dirx".
void ScreenNamesTest::PropertiesNameTheCharactersNamesHide()
{
    Home home;
    const QString root = home.Path("twins");
    QVERIFY(QDir().mkpath(root));
    const struct
    {
        QByteArray raw;
        QString shown, hidden;
        bool directory;
    } names[] = {
        {"twin\xE2\x80\xAE" "A.txt", QString("twin") + R + "A.txt", "U+202E", false},
        {"twin\xE2\x80\xA8" "A.txt", QString("twin") + R + "A.txt", "U+2028", false},
        {"twin\nA.txt", QString("twin") + R + "A.txt", "U+000A", false},
        {"twin\xFF" "A.txt", QString("twin") + R + "A.txt", "0xFF", false},
        {"lines\xC2\x85\x01.txt", QString("lines") + R + R + ".txt", "U+0085, U+0001", false},
        {"dir\xEF\xBB\xBFx\xE2\x80\x8B" "y", QString("dir") + R + "x" + R + "y", "U+FEFF, U+200B", true},
        {"plain.txt", "plain.txt", "", false},
    };
    const QByteArray base = QFile::encodeName(root) + "/";
    for (const auto &n : names) {
        const QByteArray path = base + n.raw;
        if (n.directory)
            QCOMPARE(::mkdir(path.constData(), 0700), 0);
        const int fd = ::open((n.directory ? path + "/in" : path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "data", 4), ssize_t(4));
        ::close(fd);
    }
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    SetInputs(w.get(), {root});
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);
    KLT_SizeGuiModel *model = w->GetSizeView()->GetModel();
    QStringList shown = Column1(model), expected;
    for (const auto &n : names)
        expected << n.shown;
    shown.sort();
    expected.sort();
    QVERIFY2(shown == expected, qPrintable(shown.join("|") + " <> " + expected.join("|")));

    for (const auto &n : names) {
        SelectRow(w->GetSizeView(), RowOfBytes(model, n.raw));
        QString facts = "(no dialog)";
        OnDialog<KLT_FilePropDlg>([&facts](KLT_FilePropDlg *d) {
            facts = d->GetValue("Name") + "|" + d->GetValue("Hidden Characters");
            d->reject();
        });
        w->ItemProperties();
        QCOMPARE(facts, n.shown + "|" + n.hidden);
    }
}

QTEST_MAIN(ScreenNamesTest)
#include "screennames_test.moc"
