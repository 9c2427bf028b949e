// Small pieces shared by the analysis and operation dialogs: the selection style sheets, the
// code tables of the combos, buttons and lines of the dialogs' usual shapes, and the texts
// that are built from numbers.
#pragma once

#include "KLT_Types.h"

#include <QString>

#include <string>

class QComboBox;
class QFrame;
class QToolButton;
class QWidget;

inline constexpr const char *kKLT_OrqTreeWidgetStyle =
    "QTreeWidget { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";
inline constexpr const char *kKLT_OrqTreeViewStyle =
    "QTreeView { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";
inline constexpr const char *kKLT_OrqToolButtonStyle =
    "QToolButton { border: 1px solid #88A4B8; border-radius: 2px; background-color: qlineargradient(x1: 0, y1: 0, "
    "x2: 0, y2: 1, stop: 0.0 #f8fdff, stop: 0.5 #d8dddf, stop: 0.7 #d8dddf, stop: 1.0 #f8fdff); } "
    "QToolButton:hover { background-color: #f4f8fd; } QToolButton:disabled { background-color: #d0d0d0; border: "
    "1px solid #a0a0a0; }";

struct KLT_OrqCode
{
    KLT_U32 code;
    const char *text;
    const char *icon;
};

// Report formats of the save list (the send list stops before "MSR").
extern const KLT_OrqCode kKLT_OrqSaveFormats[8];
inline constexpr int kKLT_OrqSendFormatCount = 6;
// Report contents codes.
extern const KLT_OrqCode kKLT_OrqContents[15];
// Action types offered by the action editor, in combo order.
extern const KLT_OrqCode kKLT_OrqActionTypes[16];

// Fills a combo from a table (item data = code).
void KLT_OrqFillCombo(QComboBox *combo, const KLT_OrqCode *codes, int count);
// Makes the item of that code current. A code the combo does not offer leaves no item current
// and is kept: KLT_OrqComboCode gives it back until the user picks an item.
void KLT_OrqSetComboCode(QComboBox *combo, KLT_U32 code);
KLT_U32 KLT_OrqComboCode(const QComboBox *combo);

// "1 Directory Selected for Analysis", "3 Directories, 1 File Selected for Analysis", ...
QString KLT_OrqInputsDescription(KLT_U32 dirs, KLT_U32 files);
// "%ld - Action%s Selected For Execution" or "No Actions Selected For Execution".
QString KLT_OrqActionsStatus(int chosen);

// A tool button with text beside a 16 x 16 icon (no icon for a null name), 24 high.
QToolButton *KLT_OrqButton(QWidget *parent, const char *text, const char *icon, int min_width);
// Makes the button the dialog's default: Enter or Return that no child of the dialog takes
// clicks it while it is enabled (a tool button is never a dialog's default by itself).
void KLT_OrqDefaultButton(QWidget *dialog, QToolButton *button);
// A sunken horizontal line of a fixed height.
QFrame *KLT_OrqLine(QWidget *parent, int height);

// The folder that pickers and report files start in: the user directory, else the system disk.
std::string KLT_OrqUserDir();

// Opens a file with its default application; a program (by its extension or as the platform
// judges it) runs only after the user says Yes. 0 when nothing was opened.
int KLT_OrqOpenFile(QWidget *parent, const char *path);
// Lets the user choose the application for a file; programs are refused. 0 when refused.
int KLT_OrqOpenFileWith(QWidget *parent, const char *path);
