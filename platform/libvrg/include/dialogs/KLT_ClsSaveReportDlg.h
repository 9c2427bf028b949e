// The save dialog of a file-classification report: title, format, file, contents, export
// limits and compression. After an accepted run GetData gives the format (0 HTML, 1 text,
// 2 CSV, 5 XML, 6 PDF, 9 Excel, 14 JSON), the contents (0 the open group, 5 the whole report)
// and the path; the public members hold the rest.
#pragma once

#include "KLT_SaveReportDlgBase.h"

class KLT_ClsReport;
class VRM_Config;
class VRM_ConfigUser;

class KLT_ClsSaveReportDlg : public KLT_SaveReportDlgBase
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
    KLT_U32 m_filesPerClass = 0;

    QSpinBox *GetLevelsSpin() const { return m_levels; }
    QSpinBox *GetFilesSpin() const { return m_limit; }

public slots:
    void accept() override;
};
