/*
 * Edits a command's exclude directories in a tree whose rows serve as the working copy. FillTab
 * loads the rows from the names of the command's fields, the add, edit and delete slots change the
 * rows alone, and UpdateCommand writes the whole set back. Typed paths pass through
 * AddExcludeDirValue or EditExcludeDirValue, which refuse empty and duplicate entries, while
 * FillTab goes straight to AddExcludeDirItem and so performs no duplicate check.
 */
#include "KLT_ConfigObj.h"
#include "KLT_Images.h"
#include "KLT_InputDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqCommon.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeCommandTab.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr const char *kExists = "The specified exclude directory already exists.";

QToolButton *PageButton(QWidget *parent, const char *text, const char *icon)
{
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setIcon(KLT_LoadIcon(icon));
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setFixedSize(40, 58);
    return b;
}

} // namespace

KLT_SizeCommandTabE::KLT_SizeCommandTabE(QWidget *parent, VRM_Config *) : KLT_SizeCommandTab(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QTreeWidget(this);
    m_view->setStyleSheet(kKLT_OrqTreeWidgetStyle);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setSortingEnabled(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setColumnCount(2);
    m_view->setHeaderLabels({"", "Exclude Directories"});
    m_view->header()->resizeSection(0, 22);
    m_view->header()->resizeSection(1, 120);
    m_view->setFocus();
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, &KLT_SizeCommandTabE::ExcludeDirClicked);
    layout->addWidget(m_view, 1);
    auto *buttons = new QVBoxLayout;
    m_add = PageButton(this, "Add", ":/images/add_ydir_32px.png");
    m_del = PageButton(this, "Del", ":/images/del_ydir_32px.png");
    buttons->addWidget(m_add);
    buttons->addWidget(m_del);
    buttons->addStretch(32);
    layout->addLayout(buttons);
    connect(m_add, &QToolButton::clicked, this, &KLT_SizeCommandTabE::AddExcludeDir);
    connect(m_del, &QToolButton::clicked, this, &KLT_SizeCommandTabE::DeleteExcludeDir);
}

int KLT_SizeCommandTabE::FillTab(KLT_SizeCommand *command)
{
    m_view->clear();
    // The path is the field's name, not its value; UpdateCommand stores it the same way with an
    // empty value. A field with an empty name gets no row.
    for (KLT_Field *f = command->GetExcludeDirs()->GetHead(); f; f = f->GetNext())
        AddExcludeDirItem(f->GetName());
    return 1;
}

int KLT_SizeCommandTabE::UpdateCommand(KLT_SizeCommand *command)
{
    KLT_ConfigObj *dirs = command->GetExcludeDirs();
    // Clearing first is what makes deleted rows disappear from the command, since the loop below
    // only adds.
    dirs->Clear();
    int ok = 1;
    // A refused path does not end the loop: the remaining rows are still tried, and the result 0
    // reports that at least one was not stored.
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        if (!dirs->AddField(m_view->topLevelItem(i)->text(1).toUtf8().constData(), "", 1))
            ok = 0;
    return ok;
}

int KLT_SizeCommandTabE::AddExcludeDirItem(const char *path)
{
    if (!path || !*path)
        return 0;
    auto *item = new QTreeWidgetItem;
    // Reading the first character is valid because empty paths have already returned. A leading
    // '$' picks the second folder icon.
    item->setIcon(0, KLT_LoadIcon(path[0] == '$' ? ":/images/folder_action_16px.png" : ":/images/folder_16px.png"));
    item->setText(1, QString::fromUtf8(path));
    m_view->addTopLevelItem(item);
    m_view->scrollToItem(item);
    return 1;
}

int KLT_SizeCommandTabE::ExcludeDirExists(const char *path) const
{
    QString p = QString::fromUtf8(path ? path : "");
    // The match is exact and case-sensitive, with no path normalization: "/data/tmp" and
    // "/data/tmp/" count as two different entries.
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        if (m_view->topLevelItem(i)->text(1) == p)
            return 1;
    return 0;
}

int KLT_SizeCommandTabE::AddExcludeDirValue(const char *value)
{
    if (!value || !*value)
        return 0;
    if (ExcludeDirExists(value)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", kExists);
        return 0;
    }
    return AddExcludeDirItem(value);
}

int KLT_SizeCommandTabE::EditExcludeDirValue(QTreeWidgetItem *item, const char *value)
{
    if (!item || !value || !*value)
        return 0;
    QString v = QString::fromUtf8(value);
    // This test must come before the duplicate check, because an unchanged path would match its
    // own row and bring up the message for nothing.
    if (v == item->text(1))
        return 0;
    if (ExcludeDirExists(value)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", kExists);
        return 0;
    }
    item->setText(1, v);
    return 1;
}

void KLT_SizeCommandTabE::AddExcludeDir()
{
    KLT_InputDlg dialog(this, "Add Exclude Directory", 1, 1);
    char value[4096];
    // Cancelling the dialog skips GetInputValue, so the uninitialized buffer is read only after
    // that call has reported success.
    if (dialog.exec() == 1 && dialog.GetInputValue(value, sizeof value, 0))
        AddExcludeDirValue(value);
}

void KLT_SizeCommandTabE::ExcludeDirClicked(QTreeWidgetItem *, int)
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item || !item->isSelected())
        return;
    KLT_InputDlg dialog(this, "Edit Exclude Directory", 1, 1);
    // The UTF-8 bytes are a temporary that lasts until the end of this statement, so the pointer
    // serves FillDialog only during the call.
    dialog.FillDialog(item->text(1).toUtf8().constData());
    char value[4096];
    if (dialog.exec() == 1 && dialog.GetInputValue(value, sizeof value, 0))
        EditExcludeDirValue(item, value);
}

void KLT_SizeCommandTabE::DeleteExcludeDir()
{
    // The remaining paths are copied out as strings before clear(), which deletes the items they
    // come from. Their order is kept, and with no row selected the same paths return.
    QStringList keep;
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        if (!m_view->topLevelItem(i)->isSelected())
            keep << m_view->topLevelItem(i)->text(1);
    m_view->clear();
    for (const QString &path : keep) {
        auto *item = new QTreeWidgetItem;
        item->setIcon(0, KLT_LoadIcon(":/images/folder_16px.png"));
        item->setText(1, path);
        m_view->addTopLevelItem(item);
    }
}
