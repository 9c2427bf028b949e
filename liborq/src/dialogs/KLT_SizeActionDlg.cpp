/*
 * Edits one disk analysis action: a condition on a directory and what to do when it holds.
 * FillDialog loads the action into the controls, Accept closes the dialog once Validate agrees,
 * and UpdateAction writes the controls back, so the caller has to run them in that order. The
 * action type decides what the value field means, through ActionKind: an e-mail address, a
 * destination directory or a command line. While FillDialog runs, the m_filling flag keeps the
 * type slot from wiping the value being loaded.
 */
#include "KLT_SizeActionDlg.h"

#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqCommon.h"
#include "KLT_Path.h"
#include "KLT_SizeAction.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_StatusWidgets.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Size in bytes including the terminating zero, so a path or command may take 4095 bytes.
constexpr int kFieldBytes = 4096;

QLabel *RowLabel(QWidget *parent, const char *text)
{
    auto *label = new QLabel(text, parent);
    label->setFixedSize(28, 24);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QToolButton *Dots(QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setText("...");
    b->setFixedSize(24, 24);
    b->setStyleSheet(kKLT_OrqToolButtonStyle);
    return b;
}

// A normalised path that fits the action's 4096-byte fields; empty when it does not.
QByteArray Normalised(const QString &path)
{
    // An empty path is refused before KLT_NormalizePath is called. The empty result also stands
    // for failure, which is how SetConditionDir and SetDestination test it.
    QByteArray raw = QFile::encodeName(path);
    char normal[kFieldBytes];
    if (raw.isEmpty() || !KLT_NormalizePath(raw.constData(), normal, sizeof normal, 1))
        return QByteArray();
    return QByteArray(normal);
}

} // namespace

// Only builds the controls and leaves the action unread; FillDialog has to follow. The pointers
// are kept as given, so the objects must outlive the dialog.
KLT_SizeActionDlg::KLT_SizeActionDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user,
                                     KLT_ConfigObj *params, KLT_SizeAction *action)
    : QDialog(parent), m_config(config), m_configUser(config_user), m_params(params), m_action(action)
{
    setModal(true);
    setWindowTitle("Disk Space Analysis Action");
    setWindowIcon(KLT_LoadIcon(":/images/orvmain_16px.png"));
    auto *layout = new QVBoxLayout(this);
    m_status = new KLT_StatusLabel(this);
    m_status->setFixedHeight(48);
    m_status->SetStatusString(3, "Select a Condition and an Action To Execute");
    layout->addWidget(m_status, 1);
    layout->addWidget(KLT_OrqLine(this, 10));

    auto *row1 = new QHBoxLayout;
    row1->addWidget(RowLabel(this, "For:"));
    m_condMode = new QComboBox(this);
    m_condMode->setFixedSize(180, 24);
    // The row positions of this combo, of the condition type and of the units are themselves the
    // stored values. Reordering or inserting rows would change the meaning of saved actions.
    m_condMode->addItems({"Each Input Directory", "Each Directory Under", "Directory"});
    row1->addWidget(m_condMode);
    m_condDir = new QLineEdit(this);
    m_condDir->setFixedHeight(24);
    m_condDir->setMaxLength(kFieldBytes - 1);
    row1->addWidget(m_condDir, 1);
    m_condBrowse = Dots(this);
    row1->addWidget(m_condBrowse);
    layout->addLayout(row1);

    auto *row2 = new QHBoxLayout;
    row2->addWidget(RowLabel(this, ""));
    m_condType = new QComboBox(this);
    m_condType->setFixedSize(180, 24);
    m_condType->addItems({"With More Than", "With Less Than", "With Exactly"});
    row2->addWidget(m_condType);
    m_value = new QSpinBox(this);
    // The upper limit is the largest int, as QSpinBox holds no more. FillDialog cuts larger stored
    // values down to it.
    m_value->setRange(0, 2147483647);
    m_value->setValue(1000);
    m_value->setFixedHeight(24);
    row2->addWidget(m_value, 1);
    m_units = new QComboBox(this);
    m_units->setFixedSize(120, 24);
    m_units->addItems({"Files", "MB Of Data", "GB Of Data", "TB Of Data", "MB Of Free Space", "GB Of Free Space",
                       "TB Of Free Space", "% Of Free Space"});
    m_units->setCurrentIndex(1);
    row2->addWidget(m_units);
    layout->addLayout(row2);
    layout->addWidget(KLT_OrqLine(this, 10));

    auto *row3 = new QHBoxLayout;
    row3->addWidget(RowLabel(this, "Do:"));
    m_actionType = new QComboBox(this);
    m_actionType->setFixedSize(180, 24);
    m_actionType->setMaxVisibleItems(20);
    // Here the rows carry codes that differ from their positions, so this combo is read through
    // CurrentType and not by its index.
    KLT_OrqFillCombo(m_actionType, kKLT_OrqActionTypes, 16);
    row3->addWidget(m_actionType);
    m_actionValue = new QLineEdit(this);
    m_actionValue->setFixedHeight(24);
    m_actionValue->setMaxLength(kFieldBytes - 1);
    row3->addWidget(m_actionValue, 1);
    m_valueBrowse = Dots(this);
    row3->addWidget(m_valueBrowse);
    layout->addLayout(row3);
    layout->addWidget(KLT_OrqLine(this, 10));

    auto *row4 = new QHBoxLayout;
    row4->addStretch(1);
    m_ok = KLT_OrqButton(this, "Ok", nullptr, 60);
    m_cancel = KLT_OrqButton(this, "Cancel", nullptr, 60);
    row4->addWidget(m_ok);
    row4->addWidget(m_cancel);
    layout->addLayout(row4);

    // The slots are connected after the combos are filled. Adding the first row moves the index
    // from -1 to 0, which would otherwise call them during construction.
    connect(m_condMode, &QComboBox::currentIndexChanged, this, &KLT_SizeActionDlg::ConditionModeChanged);
    connect(m_actionType, &QComboBox::currentIndexChanged, this, &KLT_SizeActionDlg::ActionTypeChanged);
    connect(m_condBrowse, &QToolButton::clicked, this, &KLT_SizeActionDlg::BrowseConditionDir);
    connect(m_valueBrowse, &QToolButton::clicked, this, &KLT_SizeActionDlg::BrowseActionValue);
    connect(m_ok, &QToolButton::clicked, this, &KLT_SizeActionDlg::Accept);
    connect(m_cancel, &QToolButton::clicked, this, &QDialog::reject);
    setFixedSize(460, 248);
    m_cancel->setFocus();
}

// Groups the action codes by what their value holds: 1 an e-mail address, 2 a destination
// directory, 3 a command, 0 a code that is not offered. The browse button, Validate and
// BrowseActionValue all depend on this grouping.
int KLT_SizeActionDlg::ActionKind(KLT_U32 type)
{
    switch (type) {
    case 0: case 1: case 13: case 14: case 15: case 16: case 17: case 18:
        return 1;
    case 2: case 3: case 4: case 7: case 8: case 10: case 12:
        return 2;
    case 5:
        return 3;
    default:
        return 0;
    }
}

// Also returns a loaded type that has no row, so UpdateAction stores such a type again unchanged
// unless the user picks another.
KLT_U32 KLT_SizeActionDlg::CurrentType() const
{
    return KLT_OrqComboCode(m_actionType);
}

int KLT_SizeActionDlg::FillDialog()
{
    if (!m_action)
        return 0;
    // Must stay set until UpdateControls is done, because that calls ActionTypeChanged, which
    // clears the value field when the flag is 0.
    m_filling = 1;
    // A stored number beyond the last row falls back to the first one. For the units below the
    // fallback is 1, the same default the constructor sets.
    m_condMode->setCurrentIndex(m_action->GetCondMode() < 3 ? static_cast<int>(m_action->GetCondMode()) : 0);
    m_condDir->setText(QString::fromUtf8(m_action->GetCondDir()));
    m_condType->setCurrentIndex(m_action->GetCondType() < 3 ? static_cast<int>(m_action->GetCondType()) : 0);
    // The value is unsigned, and 3000000000 would turn negative as an int. It is shown as
    // 2147483647 instead, and UpdateAction then stores that.
    m_value->setValue(static_cast<int>(std::min<KLT_U32>(m_action->GetCondValue(), 2147483647u)));
    m_units->setCurrentIndex(m_action->GetCondUnits() < 8 ? static_cast<int>(m_action->GetCondUnits()) : 1);
    KLT_OrqSetComboCode(m_actionType, m_action->GetActionType());
    m_actionValue->setText(QString::fromUtf8(m_action->GetActionValue()));
    UpdateControls();
    m_filling = 0;
    return 1;
}

// Does no checking of its own and relies on Validate having passed. The condition directory is
// stored even when its field is disabled.
int KLT_SizeActionDlg::UpdateAction()
{
    if (!m_action)
        return 0;
    m_action->SetCondMode(static_cast<KLT_U32>(m_condMode->currentIndex()));
    m_action->SetCondDir(m_condDir->text().toUtf8().constData());
    m_action->SetCondType(static_cast<KLT_U32>(m_condType->currentIndex()));
    m_action->SetCondValue(static_cast<KLT_U32>(m_value->value()));
    m_action->SetCondUnits(static_cast<KLT_U32>(m_units->currentIndex()));
    m_action->SetActionType(CurrentType());
    m_action->SetActionValue(m_actionValue->text().toUtf8().constData());
    return 1;
}

// Calls both slots directly, since setCurrentIndex emits nothing when the index stays the same and
// the enabled states would then be left over from before.
void KLT_SizeActionDlg::UpdateControls()
{
    ActionTypeChanged(0);
    ConditionModeChanged(0);
}

void KLT_SizeActionDlg::ConditionModeChanged(int)
{
    // Mode 0 covers each input directory and needs no path. The text is kept while disabled, so
    // switching back brings it up again.
    bool on = m_condMode->currentIndex() != 0;
    m_condDir->setEnabled(on);
    m_condBrowse->setEnabled(on);
}

void KLT_SizeActionDlg::ActionTypeChanged(int)
{
    // Without a selected row the kind is 0, so a kept type gets no browse button.
    int kind = m_actionType->currentIndex() >= 0 ? ActionKind(CurrentType()) : 0;
    m_valueBrowse->setEnabled(kind == 2 || kind == 3);
    // A value typed for one type rarely suits the next, such as an address left behind for a
    // directory, so a change by the user starts empty.
    if (!m_filling)
        m_actionValue->clear();
}

int KLT_SizeActionDlg::Validate()
{
    KLT_U32 mode = static_cast<KLT_U32>(m_condMode->currentIndex());
    if ((mode == 1 || mode == 2) && m_condDir->text().isEmpty()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Condition directory is missing.");
        return 0;
    }
    KLT_U32 type = CurrentType();
    int kind = ActionKind(type);
    // A stored type that is not offered (6, 9, 11) is kept; it is checked as the Parts' own
    // kinds would be: only a custom command needs its value here.
    if (kind == 1) {
        if (m_actionValue->text().isEmpty()) {
            KLT_MessageBox(this, QMessageBox::Information, "Message", "Notification E-Mail address is missing.");
            return 0;
        }
        // This is only a warning: the action is still accepted, so e-mail can be set up
        // afterwards. Without a user configuration the question is skipped.
        if (m_configUser && !m_configUser->GetEnableEmail())
            KLT_MessageBox(this, QMessageBox::Warning, "Warning",
                           "In order to enable E-Mail notifications, open\nthe 'Options' dialog and specify a valid "
                           "SMTP\nserver name, account name and password.");
        return 1;
    }
    if (kind == 3 && m_actionValue->text().isEmpty()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Custom command name is missing.");
        return 0;
    }
    return 1;
}

void KLT_SizeActionDlg::Accept()
{
    // Code 1 equals QDialog::Accepted, while Cancel gives 0. After a failed check the dialog stays
    // open with its input.
    if (Validate())
        done(1);
}

// Returns 0 and leaves the field as it was when the path is empty, cannot be normalised or is too
// long.
int KLT_SizeActionDlg::SetConditionDir(const QString &path)
{
    QByteArray n = Normalised(path);
    if (n.isEmpty())
        return 0;
    m_condDir->setText(QString::fromUtf8(n));
    return 1;
}

int KLT_SizeActionDlg::SetDestination(const QString &path)
{
    QByteArray n = Normalised(path);
    if (n.isEmpty())
        return 0;
    m_actionValue->setText(QString::fromUtf8(n));
    return 1;
}

QByteArray KLT_SizeActionDlg::QuoteCommand(const QByteArray &path)
{
    QByteArray out;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\'' || c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

int KLT_SizeActionDlg::SetCommand(const QString &path)
{
    QByteArray raw = QFile::encodeName(path);
    char normal[kFieldBytes];
    if (raw.isEmpty() || !KLT_NormalizePath(raw.constData(), normal, sizeof normal, 1))
        return 0;
    QByteArray quoted = QuoteCommand(QByteArray(normal));
    // Checked again after quoting because each escape adds a byte: a path of 4090 bytes with 10
    // blanks grows to 4100 and is refused.
    if (quoted.size() >= kFieldBytes)
        return 0;
    // Replaces the whole line, including arguments typed after an earlier command.
    m_actionValue->setText(QString::fromUtf8(quoted));
    return 1;
}

void KLT_SizeActionDlg::BrowseConditionDir()
{
    QString dir = QFileDialog::getExistingDirectory(this, "Select Directory", QString::fromStdString(KLT_OrqUserDir()));
    // An empty string means the user cancelled, and the field keeps its text.
    if (!dir.isEmpty())
        SetConditionDir(dir);
}

void KLT_SizeActionDlg::BrowseActionValue()
{
    int kind = m_actionType->currentIndex() >= 0 ? ActionKind(CurrentType()) : 0;
    QString start = QString::fromStdString(KLT_OrqUserDir());
    if (kind == 2) {
        QString dir = QFileDialog::getExistingDirectory(this, "Select Destination Directory", start);
        if (!dir.isEmpty())
            SetDestination(dir);
    } else if (kind == 3) {
        // Only programs: files with an execute bit (and folders to walk through).
        QFileDialog dialog(this, "Select Command To Execute", start, "Executable Files (*)");
        // The QDir filter below is applied by Qt's own dialog, while a native one need not honour
        // it.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setFilter(QDir::AllDirs | QDir::Executable | QDir::Files | QDir::NoDotAndDotDot);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            SetCommand(dialog.selectedFiles().first());
    }
}
