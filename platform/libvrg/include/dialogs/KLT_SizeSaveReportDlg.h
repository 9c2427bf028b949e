// The save dialog of a disk-space report: title, format, file, contents, export limits and
// compression. After an accepted run GetData gives the format (0 HTML, 1 text, 2 CSV, 3 the
// report file, 4 the SQL database, 5 XML, 6 PDF, 9 Excel, 14 JSON), the contents (0 the current
// directory, 5 the whole report) and the path; the public members hold the rest.
#pragma once

#include "KLT_SaveReportDlgBase.h"

class KLT_SizeReport;
class VRM_Config;
class VRM_ConfigUser;

class KLT_SizeSaveReportDlg : public KLT_SaveReportDlgBase
{
    Q_OBJECT
public:
    KLT_SizeSaveReportDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, int flags);
    // Offers the report's title and a file named after it in the home directory. 0 without a report.
    int InitDialog(KLT_SizeReport *report);
    // 0 when the path does not fit the buffer (a path is needed for every format but 4).
    int GetData(KLT_U32 *format, KLT_U32 *mode, char *path, KLT_U32 size);
    // Read after the dialog was accepted.
    KLT_U32 m_exportPerLevel = 0;

    // File extension of a format ("" for 4).
    static const char *GetFormatExtension(KLT_U32 format);

public slots:
    void accept() override;

protected slots:
    // Format 4 needs no file and format 3 is never compressed.
    void FormatChanged() override;

private:
    VRM_Config *m_config;
};
