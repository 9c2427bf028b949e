/*
 * Shows the categories of a result list in a sortable table under a combo box of modes, and turns
 * chosen categories back into search rules. A change of mode empties the table and emits
 * ModeChanged; the rows come in through SetCategories, and a selection goes out as stored names
 * through SelectionChanged. BuildFilter makes rules, or a list of users, from such names.
 * BeginPass and PassCompleted follow a classifier in the status line, and PassCompleted tells the
 * caller when a new result is ready. m_filling mutes the selection signal while rows are replaced.
 */
#include "KLT_ResultCategoryPanel.h"

#include "KLT_ResultsClassifier.h"

#include "KLT_CategoryNames.h"
#include "KLT_Report.h"
#include "KLT_ScreenText.h"
#include "KLT_SearchRuleKinds.h"

#include <QComboBox>
#include <string_view>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The modes the dialogs offer, in the order of the combo box.
const KLT_U32 kModes[] = {100, 101, 102, 103, 124, 125, 126, 104, 105, 106, 107, 108, 109, 110, 111,
                          112, 117, 118, 119, 121, 122, 123, 115, 116, 133, 134, 113};

const char *const kViewStyle =
    "QTreeView { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";

// A numeric column that sorts by its value.
class Row : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Column 0 sorts by its shown text, the others by the number kept under Qt::UserRole. By text,
    // "900 Bytes" would come after "1.00 KB"; the stored 900 and 1024 compare correctly.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == 0)
            return text(0) < other.text(0);
        return data(column, Qt::UserRole).toULongLong() < other.data(column, Qt::UserRole).toULongLong();
    }
};

} // namespace

// The describe function is kept and called again by SetCategories, so it must stay valid as long
// as the panel, and its result must not be null. The custom flag only decides whether
// KLT_CLS_CUSTOM is offered; compressed adds a fourth column.
KLT_ResultCategoryPanel::KLT_ResultCategoryPanel(QWidget *parent, const char *(*describe)(KLT_U32), bool custom,
                                                 bool compressed)
    : QWidget(parent), m_describe(describe), m_compressed(compressed)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_modes = new QComboBox(this);
    for (KLT_U32 mode : kModes) {
        if (mode == KLT_CLS_CUSTOM && !custom)
            continue;
        // Modes that the classifier only calls "Category" are offered where their own caption
        // tells them apart (file type, custom categories).
        const char *caption = m_describe(mode);
        if (std::string_view(caption) == "Category") {
            if (mode == KLT_CLS_FILE_TYPE)
                caption = "File Type";
            else if (mode == KLT_CLS_CUSTOM)
                caption = "Custom Rules";
            else
                continue;
        }
        // The mode travels as item data because skipped modes shift the positions: an index in the
        // box is not an index in kModes.
        m_modes->addItem(QString("Categorize By %1").arg(QString::fromUtf8(caption)), static_cast<uint>(mode));
    }
    layout->addWidget(m_modes);
    m_view = new QTreeWidget(this);
    // GetMode already works here, since a combo box selects the first item added to it.
    QStringList columns{QString::fromUtf8(m_describe(GetMode())), "Files", "Space"};
    if (m_compressed)
        columns << "Compressed";
    m_view->setHeaderLabels(columns);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setStyleSheet(kViewStyle);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(2, Qt::DescendingOrder);
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < m_view->columnCount(); ++c)
        m_view->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    layout->addWidget(m_view, 1);
    m_status = new QLabel(this);
    layout->addWidget(m_status);

    // Connected only after the box is filled and m_view exists, so the automatic choice of the
    // first mode does not run this.
    connect(m_modes, &QComboBox::currentIndexChanged, this, [this](int) {
        // Cleared before the signal: a listener may call SetCategories at once, and its rows must
        // not be wiped afterwards.
        ClearCategories();
        emit ModeChanged(GetMode());
    });
    connect(m_view, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (m_filling)
            return;
        QStringList names;
        // The name comes from Qt::UserRole and not from the cell text, which KLT_ScreenName may
        // have altered for display.
        for (QTreeWidgetItem *item : m_view->selectedItems())
            names << item->data(0, Qt::UserRole).toString();
        emit SelectionChanged(names);
    });
}

KLT_U32 KLT_ResultCategoryPanel::GetMode() const { return m_modes->currentData().toUInt(); }

// Returns 0 and keeps the current choice when the mode is not offered. A real change runs the
// handler of the combo box, so the table is emptied and ModeChanged is emitted; setting the
// current mode again does neither.
int KLT_ResultCategoryPanel::SetMode(KLT_U32 mode)
{
    int index = m_modes->findData(static_cast<uint>(mode));
    if (index < 0)
        return 0;
    m_modes->setCurrentIndex(index);
    return 1;
}

// The mode only sets the caption of the first column here; the combo box is left alone. A
// total_space of 0 means that no shares are shown.
void KLT_ResultCategoryPanel::SetCategories(KLT_U32 mode, const QList<tagKLT_RESULT_CATEGORY_ROW> &rows,
                                            KLT_U64 total_space)
{
    m_filling = true;
    m_view->clear();
    m_view->headerItem()->setText(0, QString::fromUtf8(m_describe(mode)));
    QList<QTreeWidgetItem *> items;
    for (const auto &row : rows) {
        auto *item = new Row();
        item->setText(0, KLT_ScreenName(row.name));
        item->setData(0, Qt::UserRole, row.name);
        item->setToolTip(0, KLT_ScreenName(row.name));
        item->setText(1, KLT_ScreenCount(row.files));
        item->setData(1, Qt::UserRole, static_cast<qulonglong>(row.files));
        item->setText(2, KLT_ScreenSize(row.space));
        item->setData(2, Qt::UserRole, static_cast<qulonglong>(row.space));
        // The test also keeps the division from a zero total. A row of 256 bytes out of 1024 gets
        // the tooltip "25.0 %".
        if (total_space)
            item->setToolTip(2, QString("%1 %").arg(100.0 * static_cast<double>(row.space) / static_cast<double>(total_space), 0, 'f', 1));
        if (m_compressed) {
            item->setText(3, KLT_ScreenSize(row.compressed));
            item->setData(3, Qt::UserRole, static_cast<qulonglong>(row.compressed));
        }
        for (int c = 1; c < m_view->columnCount(); ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        items << item;
    }
    // The rows join the view with their sort values already set, because the view sorts what it is
    // given.
    m_view->addTopLevelItems(items);
    m_filling = false;
    FitWidth();
}

// Beside a list in a splitter, the panel widens (up to half the splitter) until its category
// names show whole.
void KLT_ResultCategoryPanel::FitWidth()
{
    // Only a panel that shares a splitter with one other widget is resized, which is the
    // arrangement PlaceBeside builds. The panel is taken to be the first of the two.
    auto *split = qobject_cast<QSplitter *>(parentWidget());
    if (!split || split->count() != 2)
        return;
    QStyle *style = m_view->style();
    int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1);
    // The scroll bar is counted even when it is hidden, so that the names still fit once it
    // appears.
    int need = 2 * m_view->frameWidth() + style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view);
    for (int c = 0; c < m_view->columnCount(); ++c) {
        int column = m_view->header()->sectionSizeHint(c);
        for (int i = 0; i < m_view->topLevelItemCount(); ++i)
            column = std::max(column, m_view->fontMetrics().horizontalAdvance(m_view->topLevelItem(i)->text(c)) + margins);
        need += column;
    }
    QList<int> sizes = split->sizes();
    int total = sizes[0] + sizes[1];
    // What the panel needs around the view is added to the view's own need. With panes of 200 and
    // 800, a need of 300 and nothing around the view, want is min(300, 500) and the panes become
    // 300 and 700.
    int want = std::min(need + width() - m_view->width(), total / 2);
    // The panel only ever grows here, so a wider pane set by the user stays.
    if (sizes[0] < want)
        split->setSizes({want, total - want});
}

// Muted like SetCategories: listeners get no empty selection just because the rows went away.
void KLT_ResultCategoryPanel::ClearCategories()
{
    m_filling = true;
    m_view->clear();
    m_filling = false;
}

void KLT_ResultCategoryPanel::SetStatus(const QString &text) { m_status->setText(text); }

// The view must sit directly in the box layout of its parent, since the cast is not checked. The
// splitter takes over both widgets as their parent.
void KLT_ResultCategoryPanel::PlaceBeside(QWidget *view, int panel_width, int view_width)
{
    QWidget *dialog = view->parentWidget();
    auto *box = static_cast<QBoxLayout *>(dialog->layout());
    // Looked up before the view is removed, so that the splitter lands in the same place.
    int at = box->indexOf(view);
    box->removeWidget(view);
    auto *split = new QSplitter(Qt::Horizontal, dialog);
    split->addWidget(this);
    split->addWidget(view);
    // The two share a change of width in proportion to their widths: the list alone gave way,
    // so that a dialog on a narrow screen cut its file names down to "...".
    split->setSizes({panel_width, view_width});
    box->insertWidget(at, split, 1);
}

// Both outputs are emptied first, so no names means no rules and no users. For KLT_CLS_USER the
// names go to the users list and rules stays empty. A name that gives no rule is reported and
// skipped, and the rest still count.
void KLT_ResultCategoryPanel::BuildFilter(KLT_U32 mode, const QStringList &names, KLT_SearchRuleList *rules,
                                          KLT_List<KLT_U32> *users, VRM_ConfigUser *config_user,
                                          const KLT_SearchRuleSet *custom)
{
    rules->ClearAll();
    users->Clear();
    KLT_SearchRuleFactory factory(config_user, 1);
    for (const QString &name : names) {
        QByteArray bytes = name.toUtf8();
        if (mode == KLT_CLS_USER) {
            users->AddItemToTail(0, bytes.constData());
            continue;
        }
        KLT_SearchRule *rule = nullptr;
        if (!VRM_AddCategoryRule(rules, &factory, mode, bytes.constData(), custom, &rule))
            KLT_REPORT(KLT_LOG_NOTICE, "KLT_ResultCategoryPanel: the files of category %s cannot be selected",
                       bytes.constData());
    }
}

// Stores the running status 11 as the last one seen, so that the end of the pass shows up as a
// change in PassCompleted.
void KLT_ResultCategoryPanel::BeginPass(int started)
{
    m_shownUpdate = 0;
    m_classifierStatus = started ? 11 : 0;
    SetStatus(started ? "Categorizing ..." : "Cannot categorize the files");
}

// Returns 1 once for each new finished result. After BeginPass(1), status 11 at progress 40 shows
// "Categorizing ... 40 %" and returns 0; status 1 with update 3 returns 1; the same pair again
// returns 0.
int KLT_ResultCategoryPanel::PassCompleted(KLT_ResultsClassifier *classifier)
{
    KLT_U32 status = classifier->GetProcessStatus();
    if (status == 11) {
        SetStatus(QString("Categorizing ... %1 %").arg(classifier->GetProgress()));
        return 0;
    }
    if (status == m_classifierStatus && classifier->GetUpdateId() == m_shownUpdate)
        return 0;
    m_classifierStatus = status;
    m_shownUpdate = classifier->GetUpdateId();
    // On status 1 the text is left as it was, so the line shows the last progress until the caller
    // sets another.
    if (status != 1) {
        SetStatus(status == 0 ? "Cannot categorize the files" : "");
        return 0;
    }
    return 1;
}
