// Options of a report sent by e-mail: the subject and the report format, chosen among the
// formats the options support.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class KLT_EmailOptions;

class KLT_EmailOptionsDlg : public QDialog
{
    Q_OBJECT
public:
    // The dialog works on its own copy of the options.
    KLT_EmailOptionsDlg(QWidget *parent, const char *title, KLT_EmailOptions *options);
    ~KLT_EmailOptionsDlg() override;
    int FillDialog();
    // Copies the edited options into options; 1.
    int GetOptions(KLT_EmailOptions *options);
    QLineEdit *GetSubjectEdit() const { return m_subject; }
    QComboBox *GetFormatCombo() const { return m_format; }

private:
    KLT_EmailOptions *m_options;
    QLineEdit *m_subject;
    QComboBox *m_format;
};
