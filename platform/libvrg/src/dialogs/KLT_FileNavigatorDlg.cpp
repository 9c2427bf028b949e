/*
 * Shows a directory tree with check boxes and returns the checked directories as inputs. The model
 * keeps the checked paths in a set of its own and announces changes through CheckedChanged, which
 * the dialog uses to enable its accept button. FillDialog sets the root and opens the tree at the
 * home directory, and GetSelectedInputs reduces the set to directories that do not lie inside one
 * another.
 */
#include "KLT_FileNavigatorDlg.h"

#include "KLT_Images.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

KLT_CheckableDirModel::KLT_CheckableDirModel(QObject *parent) : QFileSystemModel(parent)
{
    setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    setReadOnly(true);
}

Qt::ItemFlags KLT_CheckableDirModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QFileSystemModel::flags(index);
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant KLT_CheckableDirModel::data(const QModelIndex &index, int role) const
{
    // The state is looked up by path, not by index, so it does not depend on where the row
    // currently sits. A path missing from the set is unchecked.
    if (role == Qt::CheckStateRole && index.column() == 0)
        return m_checked.contains(filePath(index)) ? Qt::Checked : Qt::Unchecked;
    return QFileSystemModel::data(index, role);
}

bool KLT_CheckableDirModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != 0)
        return QFileSystemModel::setData(index, value, role);
    SetChecked(filePath(index), value.toInt() == Qt::Checked);
    // The view repaints the box on this signal. SetChecked alone emits only CheckedChanged.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

void KLT_CheckableDirModel::SetChecked(const QString &path, bool on)
{
    if (on)
        m_checked.insert(path);
    else
        m_checked.remove(path);
    emit CheckedChanged();
}

KLT_FileNavigatorDlg::KLT_FileNavigatorDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *,
                                           const char *title, const char *button, const char *icon)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    if (icon)
        setWindowIcon(QIcon(QString::fromUtf8(icon)));
    resize(560, 480);
    auto *layout = new QVBoxLayout(this);
    m_model = new KLT_CheckableDirModel(this);
    m_view = new QTreeView(this);
    m_view->setModel(m_model);
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_view->hideColumn(c);
    m_view->header()->hide();
    layout->addWidget(m_view);
    auto *buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QString::fromUtf8(button ? button : "OK"), QDialogButtonBox::AcceptRole);
    if (icon)
        m_ok->setIcon(QIcon(QString::fromUtf8(icon)));
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_model, &KLT_CheckableDirModel::CheckedChanged, this,
            [this] { m_ok->setEnabled(!m_model->GetChecked().isEmpty()); });
    // Nothing is checked yet, and the connection above acts only on a change, so the initial state
    // is set by hand.
    m_ok->setEnabled(false);
}

int KLT_FileNavigatorDlg::FillDialog()
{
    QModelIndex root = m_model->setRootPath("/");
    // The parent of "/" is used as the view's root so that "/" itself appears as a row and can be
    // checked.
    m_view->setRootIndex(m_model->index("/").parent());
    m_view->expand(m_model->index("/"));
    QString home = QDir::homePath();
    QModelIndex at = m_model->index(home);
    // A row is visible only when all its ancestors are expanded, so the loop opens each one up to
    // the top.
    for (QModelIndex up = at.parent(); up.isValid(); up = up.parent())
        m_view->expand(up);
    if (at.isValid()) {
        m_view->setCurrentIndex(at);
        m_view->scrollTo(at, QAbstractItemView::PositionAtTop);
    }
    return root.isValid() ? 1 : 0;
}

int KLT_FileNavigatorDlg::GetSelectedInputs(KLT_List<KLT_U32> *inputs) const
{
    if (!inputs)
        return 0;
    QStringList paths(m_model->GetChecked().begin(), m_model->GetChecked().end());
    std::sort(paths.begin(), paths.end());
    int added = 0;
    for (const QString &path : paths) {
        bool inside = false;
        // Drops a path that lies below another checked one. Of "/home", "/home/a" and "/home2" the
        // second goes, while the third stays because the added slash does not match. "/" is tested
        // separately, as adding a slash would give "//" and match nothing.
        for (const QString &other : paths)
            if (other != path && (other == "/" || path.startsWith(other + "/")))
                inside = true;
        if (inside)
            continue;
        // Items are appended without clearing the list, and a failure here leaves those added so
        // far in it.
        if (!inputs->AddItemToTail(0u, path.toUtf8().constData()))
            return 0;
        ++added;
    }
    return added ? 1 : 0;
}
