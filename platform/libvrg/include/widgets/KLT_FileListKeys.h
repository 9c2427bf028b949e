// The keys a file manager's user reaches for in a list of files, one map for every window that
// lists files (the main window's results tree, the results window, the top files and the
// classification results): Enter opens the current row, Backspace and Alt+Left go up, Delete
// moves the selection to the trash and Shift+Delete deletes it permanently, each through the
// window's own delete question with that choice made; and letters typed move to the next row
// whose name begins with them.
#pragma once

#include "KLT_Types.h"

#include <QElapsedTimer>
#include <QString>

class QAbstractItemView;
class QKeyEvent;

enum class KLT_FileListKey
{
    None,
    Open,
    GoUp,
    MoveToTrash,
    DeletePermanently,
};

KLT_FileListKey KLT_FileListKeyOf(const QKeyEvent *event);

// The delete kind of the delete command that a delete key preselects: 0 to the trash,
// 1 permanently.
KLT_U32 KLT_DeleteKindOf(KLT_FileListKey key);

// Type-ahead over the names of a view's rows: the texts of one column, a path counting by its
// last part. Letters typed within the keyboard input interval add up (with an interval of 0
// each letter starts anew); one letter typed again
// goes on to the next name that begins with it. The row found becomes the current row, alone
// selected.
class KLT_NameSearch
{
public:
    // true when a row was found.
    bool Find(QAbstractItemView *view, int column, const QString &typed);

private:
    QString m_typed;
    QElapsedTimer m_last;
};
