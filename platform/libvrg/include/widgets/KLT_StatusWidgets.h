// Status widgets of the windows: a status light, a status label with a kind icon, and a plain
// progress bar of range 0 to 100.
//
// Status numbers (status light and label): 0 at rest, 1 ready, 3 idle or filter active,
// 4 busy, 5 error. An active light is ringed.
#pragma once

#include "KLT_Types.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

class KLT_StatusIcon : public QWidget
{
    Q_OBJECT
public:
    // size: the widget's side in pixels; margin: the space around the light.
    KLT_StatusIcon(QWidget *parent, int size, int margin);
    void SetActive(int active);
    void SetStatus(KLT_U32 status);
    int IsActive() const { return m_active; }
    KLT_U32 GetStatus() const { return m_status; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_size;
    int m_margin;
    int m_active = 0;
    KLT_U32 m_status = 3;
};

class KLT_StatusLabel : public QWidget
{
    Q_OBJECT
public:
    explicit KLT_StatusLabel(QWidget *parent = nullptr);
    // kind: 0 at rest, 3 filter active, 4 busy, 5 error.
    void SetStatusString(KLT_U32 kind, const char *text);
    void SetActive(int active);
    void SetBoldFont(int bold);
    QString GetText() const;
    KLT_U32 GetKind() const { return m_kind; }
    int IsActive() const { return m_active; }
    void setAlignment(Qt::Alignment a);

protected:
    QLabel *m_icon;
    QLabel *m_text;
    KLT_U32 m_kind = 0;
    int m_active = 0;
};

class KLT_StatusLabelEx : public KLT_StatusLabel
{
    Q_OBJECT
public:
    explicit KLT_StatusLabelEx(QWidget *parent = nullptr) : KLT_StatusLabel(parent) {}
    // Two fields the owner sets: a kind number and the busy flag.
    int m_nPublic1 = 0;
    int m_nPublic2 = 0;
};

class KLT_ProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit KLT_ProgressBar(QWidget *parent = nullptr) : QProgressBar(parent) { setRange(0, 100); }
};
