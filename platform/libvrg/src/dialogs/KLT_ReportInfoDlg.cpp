/*
 * Shows a configuration object as a tree of names and values. FillDialog clears the tree and lets
 * AddFields walk the linked fields, calling itself for each nested object so that the tree has the
 * same shape as the data.
 */
#include "KLT_ReportInfoDlg.h"

#include "KLT_ConfigObj.h"
#include "KLT_Images.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Adds one row for each field, at the top level when parent is null. The depth limit bounds the
// recursion: rows appear at depths 0 to 16, and an object at depth 16 gets its row but no
// children.
void AddFields(const KLT_ConfigObj *obj, QTreeWidget *tree, QTreeWidgetItem *parent, int depth)
{
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        QStringList texts{QString::fromUtf8(f->GetName() ? f->GetName() : ""),
                          f->IsConfigObj() ? QString() : QString::fromUtf8(f->GetValue() ? f->GetValue() : "")};
        auto *item = parent ? new QTreeWidgetItem(parent, texts) : new QTreeWidgetItem(tree, texts);
        if (f->IsConfigObj() && depth < 16)
            AddFields(static_cast<const KLT_ConfigObj *>(f), tree, item, depth + 1);
    }
}

} // namespace

KLT_ReportInfoDlg::KLT_ReportInfoDlg(QWidget *parent, const char *title, int) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(title ? title : "Report Info"));
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    auto *layout = new QVBoxLayout(this);
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({"Name", "Value"});
    m_tree->header()->resizeSection(0, 200);
    m_tree->setUniformRowHeights(true);
    layout->addWidget(m_tree, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(520, 420);
}

int KLT_ReportInfoDlg::FillDialog(const KLT_ConfigObj *results)
{
    m_tree->clear();
    if (results)
        AddFields(results, m_tree, nullptr, 0);
    // Comes after the filling, since it expands only the items already present.
    m_tree->expandAll();
    return 1;
}
