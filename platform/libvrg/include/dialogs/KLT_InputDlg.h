// A one-line input dialog; kind 1 asks for a directory and offers a "..." directory picker.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QLineEdit;
class QToolButton;

class KLT_InputDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_InputDlg(QWidget *parent, const char *title, KLT_U32 kind, int flags);
    // Shows a text in the edit; 1.
    int FillDialog(const char *value);
    // The edit's text (UTF-8, blanks around it removed) into buffer; 0 when it is empty or
    // does not fit (never cut). The flag is reserved.
    int GetInputValue(char *buffer, KLT_U32 size, int flags) const;
    QLineEdit *GetEdit() const { return m_edit; }

public slots:
    void Browse();

private:
    KLT_U32 m_kind;
    QLineEdit *m_edit;
    QToolButton *m_browse;
};
