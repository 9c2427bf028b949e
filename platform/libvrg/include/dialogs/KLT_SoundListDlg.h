// The notification sounds: one row per sound (on/off, description, sound file), with a file
// chooser and a play button for the selected sound. Works on the caller's list (a copy).
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class KLT_SoundList;

class KLT_SoundListDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_SoundListDlg(QWidget *parent, KLT_SoundList *list);
    // Fills the view from the list. 1.
    int UpdateSoundsView();
    QTreeWidget *GetView() const { return m_view; }
    QPushButton *GetPlayButton() const { return m_play; }

public slots:
    void accept() override;

private slots:
    void Browse();
    void Play();
    void SelectionChanged();

private:
    KLT_SoundList *m_list;
    QTreeWidget *m_view;
    QPushButton *m_browse;
    QPushButton *m_play;
};
