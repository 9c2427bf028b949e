/*
 * Edits the program options on a set of tabs. While the constructor builds the pages, each simple
 * field adds one function to m_fill, which loads its widget from m_configUser, and one to
 * m_update, which stores it back; FillDialog and UpdateConfig run these lists. The advanced
 * options and the keyboard shortcuts are tree rows that the two methods handle themselves. The
 * caller runs FillDialog, then the dialog, then UpdateConfig if it was accepted: accept checks the
 * shortcuts but writes nothing.
 */
#include "VRM_OptionsDlg.h"

#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_SizeConfigUser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

// Binds a check box, a spin box or a line edit to a field of the configuration copy.
#define OPT_CHECK(form, text, Name)                                                                                    \
    do {                                                                                                               \
        auto *w = new QCheckBox(text, page);                                                                           \
        form->addRow("", w);                                                                                           \
        m_fill.push_back([this, w] { w->setChecked(m_configUser->Get##Name() != 0); });                                \
        m_update.push_back([this, w] { m_configUser->Set##Name(w->isChecked() ? 1 : 0); });                           \
    } while (0)
// The spin box clamps what it is given, so a stored value outside low to high is shown, and later
// saved, as the nearest limit. decltype takes the type of the getter, so that one macro serves
// fields of different integer types. high has to fit into int.
#define OPT_NUMBER(form, text, Name, low, high)                                                                        \
    do {                                                                                                               \
        auto *w = new QSpinBox(page);                                                                                  \
        w->setRange(low, high);                                                                                        \
        form->addRow(text, w);                                                                                         \
        m_fill.push_back([this, w] { w->setValue(static_cast<int>(m_configUser->Get##Name())); });                     \
        m_update.push_back(                                                                                            \
            [this, w] { m_configUser->Set##Name(static_cast<decltype(m_configUser->Get##Name())>(w->value())); });     \
    } while (0)
// secret hides the typed text. The UTF-8 buffer passed to the setter lives until that call
// returns.
#define OPT_TEXT(form, label, Name, secret)                                                                             \
    do {                                                                                                               \
        auto *w = new QLineEdit(page);                                                                                 \
        if (secret)                                                                                                    \
            w->setEchoMode(QLineEdit::Password);                                                                       \
        form->addRow(label, w);                                                                                        \
        m_fill.push_back([this, w] { w->setText(QString::fromUtf8(m_configUser->Get##Name())); });                     \
        m_update.push_back([this, w] { m_configUser->Set##Name(w->text().toUtf8().constData()); });                   \
    } while (0)

// config_user may be null while the pages are built: the functions collected here use it
// unchecked, but FillDialog and UpdateConfig return 0 before they run them.
VRM_OptionsDlg::VRM_OptionsDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *,
                               KLT_U32, KLT_U32)
    : QDialog(parent), m_config(config), m_configUser(config_user)
{
    setWindowTitle("Advanced Options");
    setWindowIcon(KLT_LoadIcon("options_16px.png"));
    resize(620, 460);
    auto *layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);

    QWidget *page = AddPage("General");
    m_advanced = new QTreeWidget(page);
    m_advanced->setRootIsDecorated(false);
    m_advanced->setHeaderLabels({"Advanced Option"});
    page->layout()->addWidget(m_advanced);

    // page and form are reused from tab to tab. The OPT macros parent the widget to whatever page
    // holds and put it into the given form, so both have to be switched before a tab's first
    // field.
    page = AddPage("Limits");
    auto *form = new QFormLayout;
    // AddPage gives each page a QVBoxLayout, which makes this cast valid.
    static_cast<QVBoxLayout *>(page->layout())->addLayout(form);
    OPT_CHECK(form, "Stop the analysis when free memory is low", CheckFreeMemory);
    OPT_NUMBER(form, "Minimum Free Memory (MB):", MinFreeMemory, 0, 1 << 20);
    OPT_CHECK(form, "Check free disk space", CheckDiskSpace);
    OPT_NUMBER(form, "Minimum Free Disk Space (MB):", MinDiskSpace, 0, 1 << 30);
    OPT_NUMBER(form, "Maximum Total Errors:", MaxTotalErrors, 0, 1 << 30);
    OPT_NUMBER(form, "Maximum Consecutive Errors:", MaxConsErrors, 0, 1 << 30);
    OPT_NUMBER(form, "Maximum Stored Reports:", MaxReportFiles, 0, 1 << 30);
    OPT_NUMBER(form, "Maximum Reports in Database:", MaxReportsInDatabase, 0, 1 << 30);

    page = AddPage("Logs");
    form = new QFormLayout;
    static_cast<QVBoxLayout *>(page->layout())->addLayout(form);
    OPT_CHECK(form, "Save error log", SaveErrorLog);
    OPT_TEXT(form, "Error Log Directory:", ErrorLogDirectory, false);
    OPT_CHECK(form, "Save task log", SaveTaskLog);
    OPT_TEXT(form, "Task Log Directory:", TaskLogDirectory, false);
    OPT_CHECK(form, "Save message log", SaveMessageLog);
    OPT_TEXT(form, "Message Log Directory:", MessageLogDirectory, false);
    OPT_NUMBER(form, "Maximum Log Messages:", MaxLogMessage, 0, 1 << 30);

    page = AddPage("Reports");
    form = new QFormLayout;
    static_cast<QVBoxLayout *>(page->layout())->addLayout(form);
    OPT_TEXT(form, "Reports Directory:", ReportsDirectory, false);
    {
        // No macro fits a combo box, so it adds its own pair of functions. The stored format is
        // the index of the item, so changing the order here would change the meaning of saved
        // settings.
        auto *w = new QComboBox(page);
        for (const char *text : {"YYYY-MM-DD", "DD-MM-YYYY", "MM-DD-YYYY", "YYYY/MM/DD"})
            w->addItem(text);
        form->addRow("Reports Date Format:", w);
        // A stored format above 3 falls back to the last item: 7 shows as YYYY/MM/DD.
        m_fill.push_back([this, w] { w->setCurrentIndex(static_cast<int>(std::min<KLT_U32>(m_configUser->GetReportsDateFormat(), 3))); });
        m_update.push_back([this, w] { m_configUser->SetReportsDateFormat(static_cast<KLT_U32>(w->currentIndex())); });
    }
    OPT_CHECK(form, "Save compressed reports", SaveCompressedReports);

    page = AddPage("Database");
    form = new QFormLayout;
    static_cast<QVBoxLayout *>(page->layout())->addLayout(form);
    OPT_CHECK(form, "Enable the reports database (ODBC)", EnableOdbc);
    OPT_TEXT(form, "ODBC Data Source:", OdbcDataSource, false);
    OPT_TEXT(form, "User Name:", OdbcUser, false);
    OPT_TEXT(form, "Password:", OdbcPassword, true);

    page = AddPage("E-mail");
    form = new QFormLayout;
    static_cast<QVBoxLayout *>(page->layout())->addLayout(form);
    OPT_CHECK(form, "Enable e-mail", EnableEmail);
    OPT_TEXT(form, "SMTP Server:", EmailServer, false);
    OPT_NUMBER(form, "SMTP Port:", EmailServerPort, 0, 65535);
    OPT_TEXT(form, "E-mail Address:", EmailAddress, false);
    OPT_CHECK(form, "Secure connection (TLS)", EmailSecureConnect);
    OPT_CHECK(form, "Server requires log-in", EmailLogin);
    OPT_TEXT(form, "Account:", EmailAccount, false);
    OPT_TEXT(form, "Password:", EmailPassword, true);

    // This tab has to stay the last one, because accept jumps to tab count() - 1 to show a
    // duplicate shortcut.
    page = AddPage("Keyboard Shortcuts");
    m_shortcuts = new QTreeWidget(page);
    m_shortcuts->setRootIsDecorated(false);
    m_shortcuts->setHeaderLabels({"Command", "Shortcut"});
    m_shortcuts->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_shortcuts->header()->setStretchLastSection(false);
    page->layout()->addWidget(m_shortcuts);
    auto *row = new QHBoxLayout;
    m_keyEdit = new QKeySequenceEdit(page);
    auto *set = new QPushButton("Set", page);
    auto *clear = new QPushButton("Clear", page);
    row->addWidget(new QLabel("Shortcut:", page));
    row->addWidget(m_keyEdit, 1);
    row->addWidget(set);
    row->addWidget(clear);
    static_cast<QVBoxLayout *>(page->layout())->addLayout(row);
    // Set and Clear change the text of the row; the configuration follows in UpdateConfig.
    // PortableText is used for writing and for reading, so the saved keys do not depend on the
    // language of the system.
    connect(set, &QPushButton::clicked, this, [this] {
        if (QTreeWidgetItem *item = m_shortcuts->currentItem())
            item->setText(1, m_keyEdit->keySequence().toString(QKeySequence::PortableText));
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        if (QTreeWidgetItem *item = m_shortcuts->currentItem())
            item->setText(1, "");
    });
    // Loads the keys of the new row into the editor; item is null when no row is current, for
    // example after the tree was cleared.
    connect(m_shortcuts, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        m_keyEdit->setKeySequence(item ? QKeySequence(item->text(1), QKeySequence::PortableText) : QKeySequence());
    });

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &VRM_OptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// The tab widget owns the page. The layout installs itself on the page through its constructor,
// and the callers reach it with page->layout().
QWidget *VRM_OptionsDlg::AddPage(const char *title)
{
    auto *page = new QWidget(m_tabs);
    new QVBoxLayout(page);
    m_tabs->addTab(page, title);
    return page;
}

int VRM_OptionsDlg::FillDialog()
{
    if (!m_configUser)
        return 0;
    for (auto &fill : m_fill)
        fill();
    m_advanced->clear();
    KLT_U32 count = 0;
    // Asked twice: the first call has no buffer and yields the count, the second fills a vector of
    // that size.
    m_configUser->GetDefaultAdvancedOptions(0, nullptr, 0, &count);
    std::vector<tagVRM_ADVANCED_OPTION> options(count);
    m_configUser->GetDefaultAdvancedOptions(0, options.data(), count, &count);
    for (const auto &option : options) {
        auto *item = new QTreeWidgetItem(m_advanced);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setText(0, QString::fromUtf8(option.name));
        // The names come from the default options, the check marks from the options set at
        // present.
        item->setCheckState(0, m_configUser->GetAdvancedOption(option.name) ? Qt::Checked : Qt::Unchecked);
    }
    m_shortcuts->clear();
    // Ids 1 to 63 are tried and those without a description get no row. A command with an id from
    // 64 up would need a higher bound, as UpdateConfig rebuilds the shortcuts from the rows alone.
    for (KLT_U32 id = 1; id < 64; ++id) {
        const char *description = m_configUser->GetKeyDescription(id);
        if (!description || !description[0])
            continue;
        auto *item = new QTreeWidgetItem(m_shortcuts);
        item->setText(0, QString::fromUtf8(description));
        item->setData(0, Qt::UserRole, QVariant::fromValue<uint>(id));
        // Shows the first shortcut found for the command; UpdateConfig saves at most one per row.
        for (auto *it = m_configUser->GetKeyboardShortcuts()->GetHead(); it; it = it->next)
            if (it->GetValue()->GetCmdId() == id) {
                item->setText(1, QString::fromUtf8(it->GetValue()->GetKey()));
                break;
            }
    }
    m_shortcuts->resizeColumnToContents(1);
    return 1;
}

// insert() reports false for a key that is already in the set, which means two rows share it. Case
// is ignored, so Ctrl+A and ctrl+a clash; empty rows are skipped, since many commands may have no
// shortcut.
int VRM_OptionsDlg::ValidateShortcuts() const
{
    std::set<QString> keys;
    for (int i = 0; i < m_shortcuts->topLevelItemCount(); ++i) {
        QString key = m_shortcuts->topLevelItem(i)->text(1);
        if (!key.isEmpty() && !keys.insert(key.toLower()).second)
            return 0;
    }
    return 1;
}

void VRM_OptionsDlg::accept()
{
    // The dialog stays open on the shortcuts tab until the clash is solved or the user cancels.
    if (!ValidateShortcuts()) {
        m_tabs->setCurrentIndex(m_tabs->count() - 1);
        KLT_MessageBox(this, QMessageBox::Warning, "Error", "The same keyboard shortcut is assigned to two commands.");
        return;
    }
    QDialog::accept();
}

// Needs a prior FillDialog: without it the widgets hold their initial values and the empty
// shortcut tree would wipe the stored shortcuts.
int VRM_OptionsDlg::UpdateConfig()
{
    if (!m_configUser)
        return 0;
    for (auto &update : m_update)
        update();
    for (int i = 0; i < m_advanced->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_advanced->topLevelItem(i);
        QByteArray name = item->text(0).toUtf8();
        int on = item->checkState(0) == Qt::Checked ? 1 : 0;
        // If SetAdvancedOption returns 0, the option is added as a new field with the same state.
        if (!m_configUser->SetAdvancedOption(name.constData(), on))
            m_configUser->GetAdvancedOptions()->AddField(name.constData(), on, 0);
    }
    auto *list = m_configUser->GetKeyboardShortcuts();
    // The list holds plain pointers, so the shortcuts are deleted before Clear drops them; between
    // the two steps the list must not be read.
    for (auto *it = list->GetHead(); it; it = it->next)
        delete it->GetValue();
    list->Clear();
    for (int i = 0; i < m_shortcuts->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_shortcuts->topLevelItem(i);
        // A row without keys adds nothing, which is how the Clear button removes a shortcut.
        if (!item->text(1).isEmpty())
            m_configUser->AddKeyboardShortcut(item->text(1).toUtf8().constData(), item->data(0, Qt::UserRole).toUInt());
    }
    return 1;
}
