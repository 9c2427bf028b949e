/*
 * Gives the disk analysis dialogs their shared pieces: tables of codes with text and icon, status
 * sentences, small widget builders, and opening a file in its application. KLT_OrqFillCombo loads
 * a table into a combo box, after which KLT_OrqSetComboCode and KLT_OrqComboCode work with codes
 * instead of row positions. A code that has no row is parked in a property of the combo, so
 * setting it and reading it back gives the same number. Widgets built here belong to the parent
 * passed in.
 */
#include "KLT_OrqCommon.h"

#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_Shell.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <cstring>


// Rows stand in display order and the code is not the row position: the second row, PDF, carries
// 6. Rows may be moved, but a code must stay with its text.
const KLT_OrqCode kKLT_OrqSaveFormats[8] = {
    {0, "HTML", ":/images/file_html_16px.png"}, {6, "PDF", ":/images/file_pdf_16px.png"},
    {9, "Excel", ":/images/file_excel_16px.png"}, {1, "Text", ":/images/file_text_16px.png"},
    {2, "CSV", ":/images/file_csv_16px.png"},     {5, "XML", ":/images/file_xml_16px.png"},
    {3, "MSR", ":/images/mosstk_16px.png"},       {4, "SQL", ":/images/database_16px.png"},
};

const KLT_OrqCode kKLT_OrqContents[15] = {
    {0, "Summary", ":/images/select_16px.png"},
    {1, "Compact", ":/images/chart_16px.png"},
    {5, "Detailed", ":/images/reports_16px.png"},
    {101, "File Types", ":/images/plugin_16px.png"},
    {100, "File Extensions", ":/images/profiles_16px.png"},
    {103, "User Names", ":/images/user_16px.png"},
    {124, "Group Names", ":/images/user_16px.png"},
    {116, "Top Directories", ":/images/folder_16px.png"},
    {115, "File Attributes", ":/images/attr_16px.png"},
    {107, "Creation Date", ":/images/date_16px.png"},
    {108, "Modification Date", ":/images/date_16px.png"},
    {109, "Last Access Date", ":/images/date_16px.png"},
    {117, "Creation Year", ":/images/year_16px.png"},
    {118, "Modification Year", ":/images/year_16px.png"},
    {119, "Last Access Year", ":/images/year_16px.png"},
};

// KLT_SizeActionDlg::ActionKind sorts these codes into e-mail, directory and command actions. A
// code added here also needs a case there, or it counts as kind 0 and gets no browse button and no
// check of its value. The array size and the count passed to KLT_OrqFillCombo must grow with it.
const KLT_OrqCode kKLT_OrqActionTypes[16] = {
    {0, "Send HTML Notification To", ":/images/email_16px.png"},
    {1, "Send Text Notification To", ":/images/email_16px.png"},
    {17, "Send PDF Report To", ":/images/email_16px.png"},
    {13, "Send HTML Report To", ":/images/email_16px.png"},
    {18, "Send Excel Report To", ":/images/email_16px.png"},
    {14, "Send Text Report To", ":/images/email_16px.png"},
    {15, "Send CSV Report To", ":/images/email_16px.png"},
    {16, "Send XML Report To", ":/images/email_16px.png"},
    {10, "Save PDF Report To", ":/images/file_pdf_16px.png"},
    {12, "Save Excel Report To", ":/images/file_excel_16px.png"},
    {2, "Save HTML Report To", ":/images/file_html_16px.png"},
    {3, "Save Text Report To", ":/images/file_text_16px.png"},
    {4, "Save CSV Report To", ":/images/file_csv_16px.png"},
    {7, "Save XML Report To", ":/images/file_xml_16px.png"},
    {8, "Save Orvandi Report To", ":/images/orvmain_16px.png"},
    {5, "Execute Custom Command", ":/images/play_16px.png"},
};

namespace {
constexpr const char *kKeptCode = "orqKeptCode";
}

// Each code is stored as the item's user data, which is where findData and currentData look for
// it. Rows are appended, so a second call on the same combo adds to what it holds.
void KLT_OrqFillCombo(QComboBox *combo, const KLT_OrqCode *codes, int count)
{
    for (int i = 0; i < count; ++i)
        combo->addItem(KLT_LoadIcon(codes[i].icon), QString::fromUtf8(codes[i].text), codes[i].code);
}

void KLT_OrqSetComboCode(QComboBox *combo, KLT_U32 code)
{
    int at = combo->findData(code);
    // The property is set before the index because setCurrentIndex can emit currentIndexChanged,
    // and a slot may read the code at once. For a code with a row, the invalid QVariant removes an
    // older kept code.
    combo->setProperty(kKeptCode, at < 0 ? QVariant(code) : QVariant());
    combo->setCurrentIndex(at);
}

// A selected row wins over a kept code. If 6 was set and has no row, the index is -1 and 6 comes
// back; once the user picks a row, that row's code is returned. With neither, the result is 0,
// which is also a real code in the tables above.
KLT_U32 KLT_OrqComboCode(const QComboBox *combo)
{
    if (combo->currentIndex() >= 0)
        return combo->currentData().toUInt();
    QVariant kept = combo->property(kKeptCode);
    return kept.isValid() ? kept.toUInt() : 0;
}

// Builds the two counts separately and joins them with a comma only when both are present: 1 and 3
// give "1 Directory, 3 Files Selected for Analysis". Two zeros give the prompt instead.
QString KLT_OrqInputsDescription(KLT_U32 dirs, KLT_U32 files)
{
    QString text;
    if (dirs > 0)
        text = QString("%1 Director%2").arg(dirs).arg(dirs == 1 ? "y" : "ies");
    if (files > 0)
        text += QString("%1%2 File%3").arg(dirs > 0 ? ", " : "").arg(files).arg(files == 1 ? "" : "s");
    if (text.isEmpty())
        return "Select Disks or Directories to Analyze";
    return text + " Selected for Analysis";
}

QString KLT_OrqActionsStatus(int chosen)
{
    if (chosen > 0)
        return QString("%1 - Action%2 Selected For Execution").arg(chosen).arg(chosen == 1 ? "" : "s");
    return "No Actions Selected For Execution";
}

// A null icon gives a plain text button. With an icon the style must be set too, since a
// QToolButton shows only the icon by default.
QToolButton *KLT_OrqButton(QWidget *parent, const char *text, const char *icon, int min_width)
{
    auto *b = new QToolButton(parent);
    b->setText(QString::fromUtf8(text));
    if (icon) {
        b->setIcon(KLT_LoadIcon(icon));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    b->setMinimumWidth(min_width);
    b->setFixedHeight(24);
    return b;
}

namespace {

// Clicks its button on an Enter or Return key that reached the dialog.
class DefaultButtonFilter : public QObject
{
public:
    DefaultButtonFilter(QWidget *dialog, QToolButton *button) : QObject(dialog), m_button(button) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || watched != parent())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Enter carries KeypadModifier, so that bit is masked out first. With Ctrl,
        // Shift or Alt held, the key is left to the dialog.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        if (m_button && m_button->isVisible() && m_button->isEnabled())
            m_button->click();
        // The key is consumed even when the button is hidden, disabled or gone, so QDialog never
        // applies its own Enter handling to it.
        return true;
    }

private:
    // Becomes null if the button is deleted before the dialog, which the filter belongs to.
    QPointer<QToolButton> m_button;
};

} // namespace

void KLT_OrqDefaultButton(QWidget *dialog, QToolButton *button)
{
    // Qt runs the filter installed last first, so after a second call on the same dialog the newer
    // button gets the key.
    dialog->installEventFilter(new DefaultButtonFilter(dialog, button));
}

QFrame *KLT_OrqLine(QWidget *parent, int height)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(height);
    return line;
}

// Tries the user directory, then the system disk, and falls back to the root, so callers get a
// non-null start path for their file dialogs.
std::string KLT_OrqUserDir()
{
    char dir[4096];
    if (KLT_GetUserDir(dir, sizeof dir) || KLT_GetSystemDisk(dir, sizeof dir))
        return dir;
    return "/";
}

namespace {

// The extension of the last path component in capitals (ASCII), or empty.
std::string UpperExtension(const char *path)
{
    // The directory part is cut off first so that a dot in it is not taken for an extension:
    // "/a.b/readme" gives an empty string, "/a.b/run.exe" gives "EXE".
    const char *name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char *dot = std::strrchr(name, '.');
    std::string ext = dot ? dot + 1 : "";
    for (char &c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

std::string DirectoryOf(const char *path)
{
    // Keeps the trailing slash: "/data/run.sh" gives "/data/". Without a slash, npos + 1 wraps to
    // 0 and the result is empty.
    std::string p(path);
    return p.substr(0, p.find_last_of('/') + 1);
}

} // namespace

// Returns 1 only when the launch succeeded; both a declined question and a failed launch return 0.
// The file's own directory is passed along as the second argument of the launch.
int KLT_OrqOpenFile(QWidget *parent, const char *path)
{
    std::string ext = UpperExtension(path);
    // Extensions are compared in capitals, so "setup.exe" matches too. A program without such an
    // extension is caught by KLT_IsExecutableFile.
    if (ext == "EXE" || ext == "COM" || ext == "BAT" || KLT_IsExecutableFile(path)) {
        if (KLT_MessageBox(parent, QMessageBox::Information, "Message",
                           "This is a program or a batch file.\nDo you want to execute it?",
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return 0;
    }
    KLT_U32 error = 0;
    if (!KLT_ShellExecute(path, DirectoryOf(path).c_str(), &error)) {
        KLT_MessageBox(parent, QMessageBox::Information, "Message", "No application assosiated with this file type.");
        return 0;
    }
    return 1;
}

// Unlike KLT_OrqOpenFile, a program is turned away with a message here and the user is not offered
// a choice.
int KLT_OrqOpenFileWith(QWidget *parent, const char *path)
{
    std::string ext = UpperExtension(path);
    if (ext == "BAT" || ext == "EXE" || KLT_IsExecutableFile(path)) {
        KLT_MessageBox(parent, QMessageBox::Information, "Message", "This is a program or a batch file.");
        return 0;
    }
    KLT_U32 error = 0;
    KLT_ShellExecuteEx(path, nullptr, DirectoryOf(path).c_str(), 1, &error, parent);
    return 1;
}
