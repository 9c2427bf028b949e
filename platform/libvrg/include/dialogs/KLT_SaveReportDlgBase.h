// The layout the report save dialogs share: title, format, file with a browse button,
// contents, export levels, a second per-level limit and compression over OK and Cancel. A
// deriving dialog gives its texts, formats and start values in a Layout and keeps its own
// checks and results. The file's extension follows the chosen format.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

#include <span>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class KLT_SaveReportDlgBase : public QDialog
{
    Q_OBJECT
public:
    // A format the dialog offers: its code, its text in the list and its file extension.
    struct Format
    {
        KLT_U32 code;
        const char *text;
        const char *ext;
    };
    // What differs between the dialogs.
    struct Layout
    {
        const char *windowTitle;
        std::span<const Format> formats;
        const char *currentContents; // the contents item of code 0
        int levels;                  // start value of the export levels
        const char *limitLabel;      // the second limit: its label, its text for 0 and start value
        const char *limitAll;
        int limit;
    };

    // Read after the dialog was accepted.
    std::string m_reportTitle;
    KLT_U32 m_exportLevels = 0;
    int m_compress = 0;

    // Widgets (tests, the screenshot tour).
    QLineEdit *GetTitleEdit() const { return m_title; }
    QComboBox *GetFormatCombo() const { return m_format; }
    QLineEdit *GetPathEdit() const { return m_path; }
    QComboBox *GetModeCombo() const { return m_mode; }
    QCheckBox *GetCompressCheck() const { return m_zip; }
    // Selects the format of that code; 0 for an unknown code.
    int SelectFormat(KLT_U32 format);

protected:
    KLT_SaveReportDlgBase(QWidget *parent, const Layout &layout);
    KLT_U32 CurrentFormat() const;
    // Extension of a format of the layout; "" for a code it does not hold.
    const char *Extension(KLT_U32 format) const;
    // Replaces the extension of a non-empty file with the current format's.
    void MatchExtension();

    QLineEdit *m_title;
    QComboBox *m_format;
    QLineEdit *m_path;
    QPushButton *m_browse;
    QComboBox *m_mode;
    QSpinBox *m_levels;
    QSpinBox *m_limit;
    QCheckBox *m_zip;

protected slots:
    virtual void FormatChanged();
    void Browse();

private:
    std::span<const Format> m_formats;
};
