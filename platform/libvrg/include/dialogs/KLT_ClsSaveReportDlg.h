// The save dialog of a file-classification report: title, format, file, contents, export
// limits and compression. After an accepted run GetData gives the format (0 HTML, 1 text,
// 2 CSV, 5 XML, 6 PDF, 9 Excel, 14 JSON), the contents (0 the open group, 5 the whole report)
// and the path; the public members hold the rest.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class KLT_ClsReport;
class VRM_Config;
class VRM_ConfigUser;

class KLT_ClsSaveReportDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ClsSaveReportDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, int flags);
    // Offers the report's title and a file named after it in the user directory. 0 without a
    // report.
    int InitDialog(KLT_ClsReport *report);
    // 0 when the path does not fit the buffer.
    int GetData(KLT_U32 *format, KLT_U32 *mode, char *path, KLT_U32 size);
    // Read after the dialog was accepted.
    std::string m_reportTitle;
    KLT_U32 m_exportLevels = 0;
    KLT_U32 m_filesPerClass = 0;
    int m_compress = 0;

    // Widgets (tests, the screenshot tour).
    QLineEdit *GetTitleEdit() const { return m_title; }
    QComboBox *GetFormatCombo() const { return m_format; }
    QLineEdit *GetPathEdit() const { return m_path; }
    QComboBox *GetModeCombo() const { return m_mode; }
    QSpinBox *GetLevelsSpin() const { return m_levels; }
    QSpinBox *GetFilesSpin() const { return m_files; }
    QCheckBox *GetCompressCheck() const { return m_zip; }
    // Selects the format of that code; 0 for an unknown code.
    int SelectFormat(KLT_U32 format);

public slots:
    void accept() override;

private slots:
    void FormatChanged();
    void Browse();

private:
    QLineEdit *m_title;
    QComboBox *m_format;
    QLineEdit *m_path;
    QPushButton *m_browse;
    QComboBox *m_mode;
    QSpinBox *m_levels;
    QSpinBox *m_files;
    QCheckBox *m_zip;
};
