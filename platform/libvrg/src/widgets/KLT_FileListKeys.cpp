/*
 * Translates key presses in a file list into actions and finds rows by typed letters. A key event
 * becomes an action code, from which the delete kind follows. The search keeps its text and timer
 * between calls, so quick typing extends the prefix while a pause starts a new one.
 */
#include "KLT_FileListKeys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>

KLT_FileListKey KLT_FileListKeyOf(const QKeyEvent *event)
{
    // Number pad keys carry KeypadModifier; unless it is dropped, Enter there would not count as
    // unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return modifiers == Qt::NoModifier ? KLT_FileListKey::Open : KLT_FileListKey::None;
    case Qt::Key_Backspace:
        return modifiers == Qt::NoModifier ? KLT_FileListKey::GoUp : KLT_FileListKey::None;
    case Qt::Key_Left:
        return modifiers == Qt::AltModifier ? KLT_FileListKey::GoUp : KLT_FileListKey::None;
    case Qt::Key_Delete:
        if (modifiers == Qt::NoModifier)
            return KLT_FileListKey::MoveToTrash;
        return modifiers == Qt::ShiftModifier ? KLT_FileListKey::DeletePermanently : KLT_FileListKey::None;
    default:
        return KLT_FileListKey::None;
    }
}

KLT_U32 KLT_DeleteKindOf(KLT_FileListKey key)
{
    return key == KLT_FileListKey::DeletePermanently ? 1 : 0;
}

bool KLT_NameSearch::Find(QAbstractItemView *view, int column, const QString &typed)
{
    QAbstractItemModel *model = view ? view->model() : nullptr;
    if (!model || typed.isEmpty() || !typed.at(0).isPrint())
        return false;
    const bool fresh = !m_last.isValid() || m_last.elapsed() >= QApplication::keyboardInputInterval();
    m_last.start();
    m_typed = fresh ? typed : m_typed + typed;
    // "aaa" goes from one name beginning with "a" to the next; a longer prefix stays on the
    // current row while it still matches.
    const bool repeated = m_typed.size() > 1 && m_typed.count(m_typed.back()) == m_typed.size();
    const QString prefix = repeated ? QString(m_typed.back()) : m_typed;
    const QModelIndex root = view->rootIndex();
    const int rows = model->rowCount(root);
    const int current = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    // A new or repeated letter starts below the current row in order to move on; a growing prefix
    // starts at the current row so that it can stay there. With no current row both start at 0.
    const int first = fresh || repeated ? current + 1 : std::max(current, 0);
    for (int i = 0; i < rows; ++i) {
        // Wraps around: with 5 rows and first = 4 the order is 4, 0, 1, 2, 3. When the last row is
        // current, first can equal rows, and the remainder makes it 0.
        const int row = (first + i) % rows;
        const QModelIndex index = model->index(row, column, root);
        QString name = index.data(Qt::DisplayRole).toString();
        // Only the last path part is compared, so the closing "/" of a folder must go first:
        // "src/lib/" is matched as "lib".
        if (name.size() > 1 && name.endsWith('/'))
            name.chop(1);
        if (!name.section('/', -1).startsWith(prefix, Qt::CaseInsensitive))
            continue;
        view->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(index);
        return true;
    }
    return false;
}
