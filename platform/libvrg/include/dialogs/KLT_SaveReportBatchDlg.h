// Options of a batch export (one report per category): the format, the detail level and the
// output directory.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class VRM_Config;
class VRM_ConfigUser;

class KLT_SaveReportBatchDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_SaveReportBatchDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, const char *title,
                           KLT_U32 flags);
    // The chosen format code (0 html, 1 txt, 2 csv, 5 xml, 6 pdf, 9 xlsx, 14 json), detail level
    // (0 brief, 1 standard, 2 everything) and directory (raw bytes); 0 when the directory does
    // not fit the buffer.
    int GetData(KLT_U32 *format, KLT_U32 *detail, char *directory, KLT_U32 size) const;
    QComboBox *GetFormatCombo() const { return m_format; }
    QComboBox *GetDetailCombo() const { return m_detail; }
    QLineEdit *GetDirectoryEdit() const { return m_dir; }

public slots:
    void accept() override;

private:
    QComboBox *m_format;
    QComboBox *m_detail;
    QLineEdit *m_dir;
};
