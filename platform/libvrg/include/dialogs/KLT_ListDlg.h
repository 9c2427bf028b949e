// A picker over the fields of a configuration object: one row per field, its name and its
// value (a count), in the object's order. OK (or a double click) takes the current row.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QTreeWidget;
class KLT_ConfigObj;

class KLT_ListDlg : public QDialog
{
    Q_OBJECT
public:
    // title: UTF-8; icon: a resource path such as ":/images/date_16px.png".
    KLT_ListDlg(QWidget *parent, const char *title, const char *icon);
    // Lists the object's fields (not its child objects); 1.
    int UpdateDialog(KLT_ConfigObj *values);
    // Copies the chosen field's name (cut on a character boundary to size bytes with the
    // terminator); 0 when none was chosen.
    int GetData(char *buffer, KLT_U32 size) const;
    QTreeWidget *GetList() const { return m_list; }

private:
    QTreeWidget *m_list;
};
