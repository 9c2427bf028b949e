// A dashboard figure: a title line, a large value in a colour and a statistics line below.
//
// Colour codes: 0 normal, 3 rise (green), 5 warning (orange), 7 waiting (grey), 8 fall or
// critical (red); any other code shows as 0.
#pragma once

#include "KLT_Types.h"

#include <QFrame>
#include <QLabel>

class KLT_DataLabelStats : public QLabel
{
    Q_OBJECT
public:
    explicit KLT_DataLabelStats(QWidget *parent);
    // printf-style text (UTF-8). The line wraps only between its parts, the texts that " - " or a
    // run of blanks separate, never inside one.
    void SetStatsString(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The line as it was given (text() holds it with its parts bound together).
    QString GetStatsString() const { return m_stats; }

private:
    QString m_stats;
};

class KLT_DataLabel : public QFrame
{
    Q_OBJECT
public:
    // value_size: size step of the value's font (1 normal ... 3 largest); flags bit 0: a frame;
    // max_width: widest width in pixels (0xFFFFFFFF: no limit).
    KLT_DataLabel(QWidget *parent, const char *title, int value_size, int flags, KLT_U32 max_width);
    QLabel *GetTitleLabel() const { return m_title; }
    QLabel *GetValueLabel() const { return m_value; }
    KLT_DataLabelStats *GetStats() const { return m_stats; }
    KLT_U32 GetColorCode() const { return m_color; }
    // The value in a colour (printf-style text, UTF-8).
    void SetValueString(KLT_U32 color, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // The value shown as it is, not used as a format.
    void SetValueText(KLT_U32 color, const char *text);
    static QColor GetColor(KLT_U32 code);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Shrinks the value's font, down to the normal size, until the value fits the width.
    void FitValueFont();

    QLabel *m_title;
    QLabel *m_value;
    KLT_DataLabelStats *m_stats;
    KLT_U32 m_color = 0;
    qreal m_valuePointSize = 0;
};
