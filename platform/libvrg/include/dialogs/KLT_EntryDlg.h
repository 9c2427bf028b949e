// A small form of text entries: AddEntry per line, a modal run (1 = OK), GetData per entry.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

#include <vector>

class QFormLayout;
class QLineEdit;

class KLT_EntryDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_EntryDlg(QWidget *parent, const char *title, int flags);
    // A labelled entry with its initial text and its longest text (in characters); 1.
    int AddEntry(const char *label, const char *text, KLT_U32 max_length);
    // The entry's text (UTF-8) into buffer, cut on a character boundary; 0 for an unknown index.
    int GetData(KLT_U32 index, char *buffer, KLT_U32 size) const;
    QLineEdit *GetEdit(KLT_U32 index) const { return index < m_edits.size() ? m_edits[index] : nullptr; }

private:
    QFormLayout *m_form;
    std::vector<QLineEdit *> m_edits;
};
