// The report browser's frame: construction, the report list and its model, the filter, the
// menus, the chosen reports and the worker template.
#include "KLT_SizeReportsDlg.h"

#include "KLT_ConfigObj.h"
#include "KLT_FileListKeys.h"
#include "KLT_Format.h"
#include "KLT_Images.h"
#include "KLT_ListDlg.h"
#include "KLT_MenuKeys.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqTopFiles.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_ReportWorkerRun.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_Text.h"
#include "KLT_ToolButton.h"
#include "KLT_WrapRowLayout.h"

#include <QActionGroup>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <mutex>

namespace {

const char kFilterButtonStyle[] =
    "QToolButton { border: 1px solid #88A4B8; border-radius: 2px; background-color: qlineargradient(x1: 0, y1: 0, "
    "x2: 0, y2: 1, stop: 0.0 #f8fdff, stop: 0.5 #d8dddf, stop: 0.7 #d8dddf, stop: 1.0 #f8fdff); } QToolButton:hover "
    "{ background-color: #f4f8fd; } QToolButton:disabled { background-color: #d0d0d0; border: 1px solid #a0a0a0; }";
const char kViewStyle[] =
    "QTreeView { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";

// Column 0 holds the icon and has no text, so a row's texts start at column 1: texts[0] is the
// date and texts[6] the title. Headers, widths and texts must keep this order together.
const char *const kHeaders[8] = {"", "Date", "Time", "Command", "Host", "Inputs", "Results", "Title"};
const int kWidths[8] = {22, 72, 60, 140, 80, 80, 140, 80};

// Resource name without the ":/images/" prefix, for KLT_LoadIcon (which has the theme fallback).
QIcon Icon(const char *resource)
{
    const char prefix[] = ":/images/";
    // The terminating zero is left out of the comparison: the prefix is 9 characters long, so
    // ":/images/date_16px.png" becomes "date_16px.png". A name without the prefix is passed on
    // unchanged.
    if (std::strncmp(resource, prefix, sizeof prefix - 1) == 0)
        resource += sizeof prefix - 1;
    return KLT_LoadIcon(resource);
}

QFrame *Line(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(10);
    return line;
}

// Column texts of one record. Counts and sizes on screen follow the user's locale.
KLT_SizeReportsRow MakeRow(const KLT_SizeReportInfo *info)
{
    KLT_SizeReportsRow row;
    row.id = info->GetReportId();
    row.texts[0] = QString::fromLatin1(info->GetDate());
    row.texts[1] = QString::fromLatin1(info->GetTime());
    row.texts[2] = KLT_ScreenName(info->GetLabel());
    row.texts[3] = KLT_ScreenName(info->GetHostName());
    row.texts[4] = KLT_ScreenName(info->GetInputDescription());
    // Zero counts as plural: 0 gives "0 Files", while 1 file of 1536 bytes gives "1 File, 1.50 kB"
    // in an English locale, because the traditional format divides by 1024.
    const KLT_U32 files = info->GetTotalFiles();
    row.texts[5] = QString("%1 File%2, %3")
                       .arg(QLocale().toString(files), files == 1 ? "" : "s",
                            QLocale().formattedDataSize(static_cast<qint64>(info->GetTotalSpace()), 2,
                                                        QLocale::DataSizeTraditionalFormat));
    row.texts[6] = KLT_ScreenName(info->GetReportTitle());
    // The time and the title are kept as the record gives them, beside the display texts, because
    // RowsStillStored compares them with the stored record later.
    row.absTime = info->GetAbsTime();
    row.title = info->GetReportTitle();
    return row;
}

} // namespace

// ---- model and view ---------------------------------------------------------------------------

int KLT_SizeReportsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent has no rows: the list is flat, and the tree view would otherwise find
    // children below each report.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int KLT_SizeReportsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 8;
}

QVariant KLT_SizeReportsModel::data(const QModelIndex &index, int role) const
{
    // An index beyond the current rows yields an empty value instead of reading outside the
    // vector.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const KLT_SizeReportsRow &row = m_rows[static_cast<size_t>(index.row())];
    if (index.column() == 0) {
        if (role == Qt::DecorationRole) {
            // Loaded when an icon is first asked for, by which time the Qt application exists, and
            // then shared by all rows.
            static const QIcon icon = Icon(":/images/orvmain_16px.png");
            return icon;
        }
        // The report id travels as item data of column 0, so the row can be identified without
        // showing the id.
        if (role == Qt::UserRole)
            return QVariant::fromValue<qulonglong>(row.id);
        return {};
    }
    // The shift by one skips the icon column: column 1 shows texts[0]. The tool tip repeats the
    // text in full for a column too narrow to show it.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return row.texts[index.column() - 1];
    return {};
}

QVariant KLT_SizeReportsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 8)
        return QString(kHeaders[section]);
    return {};
}

void KLT_SizeReportsModel::SetRows(std::vector<KLT_SizeReportsRow> rows)
{
    // A model reset makes the view drop its selection and its current row, so whoever sets rows
    // must choose a current row again, as UpdateView does.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

KLT_SizeReportsView::KLT_SizeReportsView(KLT_SizeReportsDlg *owner) : QTreeView(owner), m_owner(owner) {}

KLT_SizeReportsView::~KLT_SizeReportsView() = default;

void KLT_SizeReportsView::contextMenuEvent(QContextMenuEvent *event)
{
    m_owner->ContextMenuEvent(event);
}

void KLT_SizeReportsView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // Only the open key on a valid current row is handled here. The other keys, and the open key
    // in an empty list, keep the tree view's normal behaviour.
    if (KLT_FileListKeyOf(event) != KLT_FileListKey::Open || !current.isValid()) {
        QTreeView::keyPressEvent(event);
        return;
    }
    // The current row can be unselected, for instance after a click with Ctrl. It is selected
    // alone before it is opened, because SelectedCurrentRow returns -1 for a current row outside
    // the selection.
    if (!selectionModel()->isRowSelected(current.row(), QModelIndex()))
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_owner->ItemClicked(current);
}

// ---- construction -----------------------------------------------------------------------------

KLT_SizeReportsDlg::KLT_SizeReportsDlg(QWidget *mainWindow, VRM_Config *config, KLT_SizeConfigUser *user,
                                       KLT_ConfigObj *params, KLT_SizeReportManager *manager)
    : QDialog(mainWindow, mainWindow ? Qt::WindowFlags(Qt::Dialog | Qt::WindowMaximizeButtonHint |
                                                       Qt::WindowCloseButtonHint | Qt::WindowTitleHint)
                                     : Qt::WindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint |
                                                       Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                                                       Qt::WindowTitleHint)),
      m_mainWindow(mainWindow), m_config(config), m_user(user), m_params(params), m_manager(manager),
      m_index(manager ? manager->GetReportIndex() : nullptr)
{
    // Without a main window the dialog also gets a minimize button. Without a manager m_index is
    // null, and the functions that need the index test for that.
    m_layout = new QVBoxLayout(this);
    setModal(true);
    setSizeGripEnabled(true);
    setWindowTitle("Disk Space Analysis Reports");
    setWindowIcon(Icon(":/images/reports_16px.png"));

    // Filter row.
    auto *filter = new QHBoxLayout;
    m_layout->addLayout(filter, 0);
    m_filterMode = new QComboBox(this);
    m_filterMode->setFixedSize(153, 24);
    // The number goes into the combo box as item data and is what UpdateView and SelectFilter work
    // with, not the position: "Report Date" is the third entry but has mode 4. Entries can
    // therefore be reordered as long as each keeps its number.
    const struct
    {
        const char *text, *icon;
        int mode;
    } modes[] = {{"Command Name", ":/images/text_16px.png", 1}, {"Report Title", ":/images/attr_16px.png", 2},
                 {"Report Date", ":/images/date_16px.png", 4},  {"Report Time", ":/images/time_16px.png", 5},
                 {"Host Name", ":/images/system_16px.png", 3},  {"Input Dirs", ":/images/folder_16px.png", 6}};
    for (const auto &m : modes)
        m_filterMode->addItem(Icon(m.icon), m.text, m.mode);
    filter->addWidget(m_filterMode, 0);
    m_filterOp = new QComboBox(this);
    m_filterOp->setFixedSize(134, 24);
    // Here the position is also the operator number handed to the index, so "Equals" is 3.
    // Changing the order of these texts changes the meaning of each choice.
    const char *ops[] = {"Contains", "Begins With", "Ends With", "Equals"};
    for (int i = 0; i < 4; ++i)
        m_filterOp->addItem(ops[i], i);
    filter->addWidget(m_filterOp, 0);
    m_filterText = new QLineEdit(this);
    m_filterText->setFixedHeight(24);
    // Qt applies this limit to texts set from code too, so a value picked in SelectFilter is held
    // to the same length as a typed one.
    m_filterText->setMaxLength(130);
    filter->addWidget(m_filterText, 1);
    auto filter_button = [this, filter](const char *tip, const char *icon) {
        auto *b = new KLT_ToolButton(this);
        b->setFixedSize(24, 24);
        b->setToolTip(tip);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIconSize(QSize(16, 16));
        b->setIcon(Icon(icon));
        b->setStyleSheet(kFilterButtonStyle);
        filter->addWidget(b, 0);
        return b;
    };
    m_selectFilter = filter_button("Select Report Filter", ":/images/select_16px.png");
    m_resetFilter = filter_button("Reset Report Filter", ":/images/clear_16px.png");
    // Connected only after both combo boxes are filled. The first item added to an empty combo box
    // changes its current index, and the slot would then run UpdateView before the view, the model
    // and the labels exist.
    connect(m_filterMode, qOverload<int>(&QComboBox::currentIndexChanged), this, &KLT_SizeReportsDlg::FilterModeChanged);
    connect(m_filterOp, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &KLT_SizeReportsDlg::FilterOperatorChanged);
    // Typing alone does not filter; the list is read again when Enter is pressed.
    connect(m_filterText, &QLineEdit::returnPressed, this, &KLT_SizeReportsDlg::FilterReports);
    connect(m_selectFilter, &QToolButton::clicked, this, &KLT_SizeReportsDlg::SelectFilter);
    connect(m_resetFilter, &QToolButton::clicked, this, &KLT_SizeReportsDlg::ResetFilter);

    // The list between two lines; the list takes the room (the lines are fixed in height).
    m_layout->addWidget(Line(this), 0);
    // Must come before the layout call below, which needs m_view, and before the focus is set at
    // the end.
    CreateReportView();
    m_layout->addWidget(m_view, 1);
    m_layout->addWidget(Line(this), 0);

    // Button row: it goes on on a second line where the dialog is narrower than its buttons.
    auto *row = new KLT_WrapRowLayout;
    m_layout->addLayout(row, 0);
    // AddButton also registers the button for GetButton; this wrapper only adds it to the wrapping
    // row.
    auto add = [this, row](const char *text, int width, const char *icon) {
        KLT_ToolButton *b = AddButton(text, width, icon);
        row->addWidget(b, 0);
        return b;
    };
    KLT_ToolButton *search = add("Search", 68, ":/images/search_16px.png");
    connect(search, &QToolButton::clicked, this, &KLT_SizeReportsDlg::SearchFiles);

    KLT_ToolButton *analyze = add("Analyze", 74, ":/images/chart_16px.png");
    auto *analyze_menu = new QMenu(analyze);
    QMenu *top = analyze_menu->addMenu(Icon(":/images/top_files_16px.png"), "View Top Files By Size");
    InitTopFilesMenu(top);
    // Connected on the submenu and not on analyze_menu, because a menu's triggered signal also
    // fires for actions in its submenus, and the charts entries beside it have slots of their own.
    connect(top, &QMenu::triggered, this, &KLT_SizeReportsDlg::TopFilesMenuTriggered);
    InitChartsMenu(analyze_menu->addMenu(Icon(":/images/disk_space_16px.png"), "View Disk Space Usage By"));
    analyze->setMenu(analyze_menu);
    analyze->setPopupMode(QToolButton::InstantPopup);

    KLT_ToolButton *save = add("Save", 60, ":/images/select_16px.png");
    auto *save_menu = new QMenu(save);
    // Each entry is connected to its own slot, so the menu needs no common handler. An entry
    // without text stands for a separator.
    const struct
    {
        const char *text, *icon;
        void (KLT_SizeReportsDlg::*slot)();
    } saves[] = {
        {"Consolidated Summary To HTML Report ...", ":/images/file_html_16px.png", &KLT_SizeReportsDlg::SaveConsReportHtml},
        {"Consolidated Summary To Excel Report ...", ":/images/file_excel_16px.png",
         &KLT_SizeReportsDlg::SaveConsReportExcel},
        {"Consolidated Summary To PDF Report ...", ":/images/file_pdf_16px.png", &KLT_SizeReportsDlg::SaveConsReportPdf},
        {nullptr, nullptr, nullptr},
        {"Analysis Summary To HTML Report ...", ":/images/file_html_16px.png", &KLT_SizeReportsDlg::SaveSummaryReportHtml},
        {"Analysis Summary To Excel Report ...", ":/images/file_excel_16px.png",
         &KLT_SizeReportsDlg::SaveSummaryReportExcel},
        {"Analysis Summary To PDF Report ...", ":/images/file_pdf_16px.png", &KLT_SizeReportsDlg::SaveSummaryReportPdf},
        {"Analysis Summary To Text Report ...", ":/images/file_text_16px.png", &KLT_SizeReportsDlg::SaveSummaryReportText},
        {"Analysis Summary To JSON Report ...", ":/images/file_json_16px.png", &KLT_SizeReportsDlg::SaveSummaryReportJson},
        {"Analysis Summary To CSV Report ...", ":/images/file_csv_16px.png", &KLT_SizeReportsDlg::SaveSummaryReportCsv},
        {"Analysis Summary To XML Report ...", ":/images/file_xml_16px.png", &KLT_SizeReportsDlg::SaveSummaryReportXml},
    };
    for (const auto &s : saves) {
        if (!s.text)
            save_menu->addSeparator();
        else
            save_menu->addAction(Icon(s.icon), s.text, this, s.slot)->setProperty("resource", s.icon);
    }
    save->setMenu(save_menu);
    save->setPopupMode(QToolButton::InstantPopup);

    KLT_ToolButton *exp = add("Export", 68, ":/images/save_16px.png");
    auto *export_menu = new QMenu(exp);
    InitExportMenu(export_menu);
    // One handler serves all formats and learns the chosen one from the action's data. The
    // overload is named because ExportReports exists in more than one form.
    connect(export_menu, &QMenu::triggered, this, qOverload<QAction *>(&KLT_SizeReportsDlg::ExportReports));
    exp->setMenu(export_menu);
    exp->setPopupMode(QToolButton::InstantPopup);

    KLT_ToolButton *imp = add("Import", 68, ":/images/add_blue_16px.png");
    connect(imp, &QToolButton::clicked, this, &KLT_SizeReportsDlg::ImportReports);
    KLT_ToolButton *del = add("Delete", 68, ":/images/close_16px.png");
    connect(del, &QToolButton::clicked, this, &KLT_SizeReportsDlg::DeleteReports);

    auto label = [this, row](const QString &text) {
        auto *l = new QLabel(text, this);
        l->setFixedHeight(22);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        row->addWidget(l, 1);
        return l;
    };
    // The counts are missing here, and the list is still empty: the constructor loads no reports.
    // Both are filled by the first UpdateView, which a caller reaches through Refresh.
    m_reportsLabel = label("Reports:");
    m_displayedLabel = label("Displayed:");

    KLT_ToolButton *refresh = add("Refresh", 60, nullptr);
    connect(refresh, &QToolButton::clicked, this, &KLT_SizeReportsDlg::RefreshView);
    KLT_ToolButton *close = add("Close", 60, nullptr);
    // Closing ends the dialog as rejected, so exec does not return Accepted after this button.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);

    // The list has the focus, its newest report current: Enter opens it.
    m_view->setFocus(Qt::OtherFocusReason);
    // The dialog starts at its smallest permitted size; from there the user can only enlarge it.
    setMinimumSize(840, 396);
    resize(840, 396);
}

KLT_SizeReportsDlg::~KLT_SizeReportsDlg()
{
    // The windows are Qt children of the dialog and go with it; only the items are freed here.
    m_detached.Clear();
}

KLT_ToolButton *KLT_SizeReportsDlg::AddButton(const char *text, int width, const char *icon)
{
    // The button is a child of the dialog, which frees it; m_buttons holds plain pointers for
    // lookup and owns nothing. With a null icon the button shows its text alone.
    auto *b = new KLT_ToolButton(this);
    b->setText(text);
    b->setFixedHeight(24);
    b->setMinimumWidth(width);
    if (icon) {
        b->setIcon(Icon(icon));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    m_buttons.push_back(b);
    return b;
}

KLT_ToolButton *KLT_SizeReportsDlg::GetButton(const QString &text) const
{
    // Exact comparison with the visible text, first match wins, so relabelling a button changes
    // what callers must ask for. The two filter buttons are not found here, because they are made
    // without AddButton.
    for (KLT_ToolButton *b : m_buttons)
        if (b->text() == text)
            return b;
    return nullptr;
}

void KLT_SizeReportsDlg::CreateReportView()
{
    m_view = new KLT_SizeReportsView(this);
    // The model belongs to the view and the view to the dialog, so the three go together and
    // nothing has to be deleted by hand.
    m_model = new KLT_SizeReportsModel(m_view);
    m_view->setModel(m_model);
    m_view->setStyleSheet(kViewStyle);
    m_view->setRootIsDecorated(false);
    // Lets the tree view measure one row and use that height for the rest, which keeps long lists
    // quick.
    m_view->setUniformRowHeights(true);
    // The order of the rows is the one UpdateView builds. Clicking a header must not change it.
    m_view->setSortingEnabled(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Whole rows are needed by the functions that gather the chosen reports: isRowSelected is true
    // only when every column of the row is selected.
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->header()->setSectionsMovable(false);
    // The widths of the row table, widened where the font would cut a date, a time or a path.
    const QFontMetrics fm(m_view->font());
    // A zero leaves the width from the table as it is. For the host column the larger of 80 and 90
    // applies, giving 90, and for the inputs column the larger of 80 and 120. Date, time and
    // results depend on the font, with 14 pixels of margin added.
    const int fits[8] = {0, fm.horizontalAdvance("0000/00/00") + 14, fm.horizontalAdvance("00:00:00") + 14, 0, 90, 120,
                         fm.horizontalAdvance("000,000 Files, 000.00 MB") + 14, 0};
    for (int i = 0; i < 8; ++i)
        m_view->setColumnWidth(i, std::max(kWidths[i], fits[i]));
    // A double click ends in the same slot as the open key in the view's keyPressEvent, so both
    // ways of opening a report stay alike.
    connect(m_view, &QTreeView::doubleClicked, this, &KLT_SizeReportsDlg::ItemClicked);
}

QAction *KLT_SizeReportsDlg::AddMenuAction(QMenu *menu, const char *icon, const char *text, KLT_U32 data)
{
    QAction *action = menu->addAction(Icon(icon), QString::fromUtf8(text));
    // A common triggered handler tells the entries apart by this number, so it must be unique
    // within one menu.
    action->setData(QVariant::fromValue<qulonglong>(data));
    // A QIcon does not give back the path it was made from, so the path is kept on the action as a
    // property.
    action->setProperty("resource", icon);
    return action;
}

void KLT_SizeReportsDlg::InitExportMenu(QMenu *menu)
{
    // The last argument is the number of the export format and is independent of the place in the
    // menu: Excel is 9 although it stands fourth. An entry may be moved, but its number must stay
    // with it.
    AddMenuAction(menu, ":/images/orvmain_16px.png", "Orvandi Format ...", 3);
    menu->addSeparator();
    AddMenuAction(menu, ":/images/file_html_16px.png", "HTML Format ...", 0);
    AddMenuAction(menu, ":/images/file_pdf_16px.png", "PDF Format ...", 6);
    AddMenuAction(menu, ":/images/file_excel_16px.png", "Excel Format ...", 9);
    AddMenuAction(menu, ":/images/file_text_16px.png", "Text Format ...", 1);
    AddMenuAction(menu, ":/images/file_json_16px.png", "JSON Format ...", 14);
    AddMenuAction(menu, ":/images/file_csv_16px.png", "CSV Format ...", 2);
    AddMenuAction(menu, ":/images/file_xml_16px.png", "XML Format ...", 5);
}

void KLT_SizeReportsDlg::InitChartsMenu(QMenu *menu)
{
    // Used by both the Analyze button and the context menu. Each chart has its own slot, so
    // callers must not connect the menu's triggered signal as well, or one click would be handled
    // twice.
    const struct
    {
        const char *text, *icon;
        void (KLT_SizeReportsDlg::*slot)();
    } charts[] = {
        {"File Category ...", ":/images/plugin_16px.png", &KLT_SizeReportsDlg::ViewChartFileTypes},
        {"File Extension ...", ":/images/filter_all_16px.png", &KLT_SizeReportsDlg::ViewChartExtensions},
        {"File Attributes ...", ":/images/file_attr_16px.png", &KLT_SizeReportsDlg::ViewChartAttributes},
        {"File Size ...", ":/images/size_16px.png", &KLT_SizeReportsDlg::ViewChartFileSize},
        {nullptr, nullptr, nullptr},
        {"Creation Year ...", ":/images/year_16px.png", &KLT_SizeReportsDlg::ViewChartCreationYear},
        {"Modification Year ...", ":/images/year_16px.png", &KLT_SizeReportsDlg::ViewChartModificationYear},
        {"Last Access Year ...", ":/images/year_16px.png", &KLT_SizeReportsDlg::ViewChartLastAccessYear},
        {nullptr, nullptr, nullptr},
        {"Creation Week Day ...", ":/images/date_16px.png", &KLT_SizeReportsDlg::ViewChartCreationWDay},
        {"Modification Week Day ...", ":/images/date_16px.png", &KLT_SizeReportsDlg::ViewChartModificationWDay},
        {"Last Access Week Day ...", ":/images/date_16px.png", &KLT_SizeReportsDlg::ViewChartLastAccessWDay},
        {nullptr, nullptr, nullptr},
        {"Creation Hour ...", ":/images/time_16px.png", &KLT_SizeReportsDlg::ViewChartCreationHour},
        {"Modification Hour ...", ":/images/time_16px.png", &KLT_SizeReportsDlg::ViewChartModificationHour},
        {"Last Access Hour ...", ":/images/time_16px.png", &KLT_SizeReportsDlg::ViewChartLastAccessHour},
        {nullptr, nullptr, nullptr},
        {"User Name ...", ":/images/user_16px.png", &KLT_SizeReportsDlg::ViewChartUsers},
        {"User Group ...", ":/images/user_16px.png", &KLT_SizeReportsDlg::ViewChartGroups},
    };
    for (const auto &c : charts) {
        // An entry without text marks the place of a separator and has no slot to connect.
        if (!c.text)
            menu->addSeparator();
        else
            menu->addAction(Icon(c.icon), c.text, this, c.slot)->setProperty("resource", c.icon);
    }
}

// ---- list and filter --------------------------------------------------------------------------

int KLT_SizeReportsDlg::Refresh()
{
    // The result of UpdateView is not passed on: this returns 1 even when the index is absent or
    // could not be filtered.
    UpdateView();
    return 1;
}

int KLT_SizeReportsDlg::UpdateView()
{
    // What other programs stored and deleted meanwhile is shown too.
    if (m_manager)
        m_manager->Refresh();
    // Both numbers come from the item data set in the constructor, not from the positions in the
    // combo boxes.
    const KLT_U32 mode = m_filterMode->currentData().toUInt();
    const KLT_U32 op = m_filterOp->currentData().toUInt();
    // Emptied before anything can fail, so that an early return leaves an empty list and not rows
    // from an earlier filter.
    m_model->SetRows({});
    // The line edit allows 130 characters, whose UTF-8 form may exceed the buffer: it is cut on
    // a character boundary.
    KLT_StrCopy(m_filter, m_filterText->text().toUtf8().constData(), sizeof m_filter);
    if (!m_index)
        return 0;
    std::vector<KLT_SizeReportsRow> rows;
    KLT_U32 total = 0;
    {
        // One pass under the lock: the rows keep texts and ids, never the records.
        std::lock_guard<std::recursive_mutex> lock(m_index->GetLock());
        // The list holds pointers to the index's own records. It is declared after the lock and in
        // the same block, so it is gone before the lock is released.
        KLT_List<KLT_SizeReportInfo *> list;
        // The second argument is false for an empty text, which is how ResetFilter gets the
        // unfiltered list back.
        if (!m_index->FilterReports(KLT_REPORTS_MODE_FILES, m_filter[0] != 0, mode, op, m_filter, &list))
            return 0;
        rows.reserve(list.Count());
        // Walks from the tail to the head, so the record listed last comes first: A, B, C is shown
        // as C, B, A.
        for (auto *it = list.GetTail(); it; it = it->prev)
            rows.push_back(MakeRow(it->GetValue()));
        // Counts the stored reports whatever the filter says, so the two labels can differ: 40
        // reports with 3 matching the filter give 40 and 3.
        total = m_index->GetReportCount();
    }
    // Taken before the move below, after which the size of the vector can no longer be relied on.
    const KLT_U32 shown = static_cast<KLT_U32>(rows.size());
    // Done after the lock is released, since the reset makes the view react and the rows no longer
    // need the index.
    m_model->SetRows(std::move(rows));
    // The reset cleared the current row, so the first one becomes current and is selected alone. A
    // selection made before a refresh is therefore not kept.
    if (shown)
        m_view->selectionModel()->setCurrentIndex(m_model->index(0, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_reportsLabel->setText(QString("Reports: %1").arg(QLocale().toString(total)));
    m_displayedLabel->setText(QString("Dispalyed: %1").arg(QLocale().toString(shown)));
    return 1;
}

void KLT_SizeReportsDlg::FilterModeChanged(int)
{
    // A text meant for one field makes no sense for another, so the filter starts afresh. Clearing
    // from code emits no returnPressed, hence the explicit update.
    m_filterText->clear();
    UpdateView();
}

void KLT_SizeReportsDlg::FilterOperatorChanged(int)
{
    // The text is dropped here too, so the operator has to be chosen before the text is typed or
    // picked.
    m_filterText->clear();
    UpdateView();
}

void KLT_SizeReportsDlg::FilterReports()
{
    UpdateView();
}

void KLT_SizeReportsDlg::ResetFilter()
{
    m_filterText->clear();
    UpdateView();
}

void KLT_SizeReportsDlg::RefreshView()
{
    UpdateView();
}

void KLT_SizeReportsDlg::SelectFilter()
{
    const KLT_U32 mode = m_filterMode->currentData().toUInt();
    // A local container that the index fills and the picker reads; it lives until the picker has
    // closed.
    KLT_ConfigObj values("FilterValues", nullptr);
    const char *title = "", *icon = "";
    // The cases are the mode numbers stored in the combo box, and they choose only the picker's
    // title and icon. A new filter mode needs a case here as well as an entry in the constructor.
    switch (mode) {
    case 1:
        title = "Select Command Name", icon = ":/images/profile_16px.png";
        break;
    case 2:
        title = "Select Report Title", icon = ":/images/filter_16px.png";
        break;
    case 3:
        title = "Select Host Name", icon = ":/images/system_16px.png";
        break;
    case 4:
        title = "Select Report Date", icon = ":/images/date_16px.png";
        break;
    case 5:
        title = "Select Report Time", icon = ":/images/time_16px.png";
        break;
    case 6:
        title = "Select Input Dirs", icon = ":/images/folder_16px.png";
        break;
    }
    // Without an index the picker still opens, but with no values to choose from.
    if (m_index)
        m_index->FillFilterValues(KLT_REPORTS_MODE_FILES, mode, &values, 0);
    KLT_ListDlg picker(this, title, icon);
    picker.setWindowIcon(Icon(icon));
    picker.UpdateDialog(&values);
    char value[260];
    // A cancelled picker, or one without a chosen value, leaves both the filter text and the list
    // untouched.
    if (picker.exec() == QDialog::Accepted && picker.GetData(value, sizeof value)) {
        // Only the text is replaced; the operator stays as the user set it. Setting the text does
        // not emit returnPressed, so the list is updated explicitly.
        m_filterText->setText(QString::fromUtf8(value));
        UpdateView();
    }
}

// ---- chosen reports ---------------------------------------------------------------------------

int KLT_SizeReportsDlg::SelectedCurrentRow() const
{
    const QModelIndex current = m_view->currentIndex();
    // Qt keeps the current row apart from the selection, so a row can be current without being
    // selected. Such a row counts as no choice, and callers must expect -1.
    if (!current.isValid() || !m_view->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return -1;
    return current.row();
}

std::vector<KLT_U32> KLT_SizeReportsDlg::ChosenIds(bool all) const
{
    std::vector<KLT_U32> ids;
    // With all set, these are the rows displayed, which a filter may have narrowed, and not
    // everything stored. The ids come in display order: with rows 3 and 1 selected, row 1 is
    // delivered first.
    const int rows = m_model->rowCount();
    for (int r = 0; r < rows; ++r)
        if (all || m_view->selectionModel()->isRowSelected(r, QModelIndex()))
            ids.push_back(m_model->GetRow(r).id);
    return ids;
}

int KLT_SizeReportsDlg::CollectChosenReports(bool all, KLT_ReportCopies *out)
{
    const std::vector<KLT_U32> ids = ChosenIds(all);
    // The check comes first because it refreshes the index and tells the user about changes; the
    // copies are then made from what it confirmed. An empty choice passes both steps and succeeds
    // with nothing added, so a caller that needs a report must test for that.
    return RowsStillStored(ids) && KLT_CollectReportCopies(m_index, ids, out, nullptr);
}

int KLT_SizeReportsDlg::RowsStillStored(const std::vector<KLT_U32> &ids)
{
    if (!m_index)
        return 0;
    // Reads the store again before comparing; otherwise a deletion by another program would go
    // unnoticed.
    if (m_manager)
        m_manager->Refresh();
    bool stored = true;
    {
        // Keeps the looked-up records valid while they are compared. The block ends before
        // UpdateView and the message box, so the lock is not held while the user reads.
        std::lock_guard<std::recursive_mutex> lock(m_index->GetLock());
        const int rows = m_model->rowCount();
        for (KLT_U32 id : ids) {
            const KLT_SizeReportsRow *row = nullptr;
            // Finds the row by its id, since the caller hands over ids and not row numbers. The
            // pointer stays valid because the model is not changed inside this loop.
            for (int r = 0; r < rows && !row; ++r)
                if (m_model->GetRow(r).id == id)
                    row = &m_model->GetRow(r);
            KLT_SizeReportInfo *info = nullptr;
            // The id alone is not enough, because another report may now be stored under it. If
            // the row shows report 7 titled "Weekly" and the store now has "Daily" under 7, the
            // row counts as changed, and the same goes for a different time.
            if (!row || !m_index->GetReportInfo(KLT_REPORTS_MODE_FILES, id, &info) || !info ||
                info->GetAbsTime() != row->absTime || row->title != info->GetReportTitle()) {
                stored = false;
                break;
            }
        }
    }
    if (stored)
        return 1;
    // The list is renewed before the message appears, so what the message says about it is already
    // true. The old selection is gone after this, and the caller has to give up its operation.
    UpdateView();
    KLT_MessageBox(this, QMessageBox::Information, "Message",
                   "A selected report is no longer stored as the list showed it: another program deleted or changed "
                   "it. The list shows the reports as they are stored now.");
    return 0;
}

int KLT_SizeReportsDlg::Collect(const std::vector<KLT_U32> &ids, KLT_ReportCopies *out, const char *lookup_log)
{
    // Nothing is logged in this case, because RowsStillStored has already told the user or found
    // no index.
    if (!RowsStillStored(ids))
        return 0;
    // Keeps this value when the copying fails for a reason not tied to one report, such as a null
    // list.
    KLT_U32 failed = KLT_NO_ID;
    if (KLT_CollectReportCopies(m_index, ids, out, &failed))
        return 1;
    // The caller's text is used as the format, so it must hold exactly one conversion, for an
    // unsigned report id.
    KLT_REPORT(KLT_LOG_ERROR, lookup_log, failed);
    return 0;
}

KLT_WorkerRunResult KLT_SizeReportsDlg::RunWorker(const KLT_WorkerRunTexts &texts,
                                                  const std::function<int(KLT_SizeReportWorker &)> &request,
                                                  KLT_WorkerRefresh refresh, std::vector<KLT_SkippedReport> *skipped)
{
    KLT_ReportWorkerRun run(this, m_config, m_user, m_params, m_manager);
    // Whether the list is read again depends on the refresh argument. When it is, row numbers and
    // the selection from before the run no longer hold, so work that continues afterwards should
    // use ids.
    const KLT_WorkerRunResult result = run.Run(texts, request, refresh, [this] { UpdateView(); });
    // Fetched before the run object goes out of scope. The list has entries only after a run
    // completed with errors; for other outcomes it is empty, since each run starts by clearing it.
    if (skipped)
        *skipped = run.GetSkippedReports();
    return result;
}

QString KLT_SizeReportsDlg::StartDirectory() const
{
    // The user directory, else the system disk.
    char dir[4096];
    if (KLT_GetUserDir(dir, sizeof dir) || KLT_GetSystemDisk(dir, sizeof dir))
        return QString::fromUtf8(dir);
    // Reached when neither directory could be determined, so a file dialog still gets a valid
    // place to start.
    return QString("/");
}

// ---- context menu -----------------------------------------------------------------------------

void KLT_SizeReportsDlg::InitTopFilesMenu(QMenu *menu)
{
    KLT_OrqInitTopFilesMenu(menu);
}

QMenu *KLT_SizeReportsDlg::BuildContextMenu()
{
    // Built anew for each use, so the monitor entries match the screens connected at that moment.
    // The caller receives the menu and deletes it.
    auto *menu = new QMenu(this);
    menu->addAction(Icon(":/images/options_16px.png"), "Open Report ...", this, &KLT_SizeReportsDlg::OpenReport);
    const QList<QScreen *> screens = QGuiApplication::screens();
    // With one screen there is nothing to choose, so a single entry calls the overload without
    // arguments.
    if (screens.size() < 2) {
        menu->addAction(Icon(":/images/display_16px.png"), "Open Detached ...", this,
                        qOverload<>(&KLT_SizeReportsDlg::OpenReportDetached));
    } else {
        menu->addSeparator();
        // The actions are not checkable; the group only bundles their signals, so that the handler
        // sees the monitor entries and none of the others in this menu.
        auto *group = new QActionGroup(menu);
        for (int i = 0; i < screens.size(); ++i) {
            QAction *a = menu->addAction(Icon(":/images/display_16px.png"), QString("Open Detached on Monitor %1").arg(i + 1));
            // The data is the screen's index counted from 0, while the text counts from 1: with
            // two screens, "Monitor 2" carries 1.
            a->setData(QVariant::fromValue<qulonglong>(static_cast<qulonglong>(i)));
            group->addAction(a);
        }
        connect(group, &QActionGroup::triggered, this, qOverload<QAction *>(&KLT_SizeReportsDlg::OpenReportDetached));
    }
    menu->addSeparator();
    menu->addAction(Icon(":/images/search_16px.png"), "Search Files In Reports ...", this, &KLT_SizeReportsDlg::SearchFiles);
    menu->addSeparator();
    QMenu *top = menu->addMenu(Icon(":/images/top_files_16px.png"), "View Top Files By Size");
    InitTopFilesMenu(top);
    // Connected on the submenu, as with the Analyze button, so that other entries of the context
    // menu do not reach the top-files handler.
    connect(top, &QMenu::triggered, this, &KLT_SizeReportsDlg::TopFilesMenuTriggered);
    InitChartsMenu(menu->addMenu(Icon(":/images/disk_space_16px.png"), "View Disk Space Usage By"));
    menu->addSeparator();
    QMenu *cons = menu->addMenu(Icon(":/images/select_16px.png"), "Save Consolidated Summary To");
    // These entries use the same slots as the Save button's menu; a format added in one place has
    // to be added in the other too.
    cons->addAction(Icon(":/images/file_html_16px.png"), "HTML Report ...", this, &KLT_SizeReportsDlg::SaveConsReportHtml);
    cons->addAction(Icon(":/images/file_excel_16px.png"), "Excel Report ...", this, &KLT_SizeReportsDlg::SaveConsReportExcel);
    cons->addAction(Icon(":/images/file_pdf_16px.png"), "PDF Report ...", this, &KLT_SizeReportsDlg::SaveConsReportPdf);
    QMenu *sum = menu->addMenu(Icon(":/images/reports_16px.png"), "Save Analysis Summary To");
    sum->addAction(Icon(":/images/file_html_16px.png"), "HTML Report ...", this, &KLT_SizeReportsDlg::SaveSummaryReportHtml);
    sum->addAction(Icon(":/images/file_excel_16px.png"), "Excel Report ...", this, &KLT_SizeReportsDlg::SaveSummaryReportExcel);
    sum->addAction(Icon(":/images/file_pdf_16px.png"), "PDF Report ...", this, &KLT_SizeReportsDlg::SaveSummaryReportPdf);
    sum->addAction(Icon(":/images/file_text_16px.png"), "Text Report ...", this, &KLT_SizeReportsDlg::SaveSummaryReportText);
    sum->addAction(Icon(":/images/file_json_16px.png"), "JSON Report ...", this, &KLT_SizeReportsDlg::SaveSummaryReportJson);
    sum->addAction(Icon(":/images/file_csv_16px.png"), "CSV Report ...", this, &KLT_SizeReportsDlg::SaveSummaryReportCsv);
    sum->addAction(Icon(":/images/file_xml_16px.png"), "XML Report ...", this, &KLT_SizeReportsDlg::SaveSummaryReportXml);
    menu->addSeparator();
    QMenu *exp = menu->addMenu(Icon(":/images/save_16px.png"), "Export Reports To");
    InitExportMenu(exp);
    // The same handler and the same format numbers as the Export button, because both menus are
    // filled by InitExportMenu.
    connect(exp, &QMenu::triggered, this, qOverload<QAction *>(&KLT_SizeReportsDlg::ExportReports));
    menu->addAction(Icon(":/images/add_blue_16px.png"), "Import Reports ...", this, &KLT_SizeReportsDlg::ImportReports);
    menu->addSeparator();
    menu->addAction(Icon(":/images/close_16px.png"), "Delete", this, &KLT_SizeReportsDlg::DeleteReports);
    return menu;
}

void KLT_SizeReportsDlg::ContextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = BuildContextMenu();
    KLT_MarkMenuKeys(menu);
    // Blocks until the menu is closed, and the slot of the chosen entry runs before it returns.
    // The menu must therefore not be deleted any earlier.
    menu->exec(event->globalPos());
    // The dialog is the menu's parent and would free it only when it is itself destroyed; without
    // this, each right click would leave one more menu behind until then.
    delete menu;
}
