/*
 * Draws two small status displays: an icon with an optional ring, and a centred pair of icon and
 * text. The setters of the icon store a value and ask for a repaint, while the label passes
 * changes straight to its two child labels. A status or kind without an image of its own gets the
 * default one.
 */
#include "KLT_StatusWidgets.h"

#include "KLT_Images.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

const char *StatusImage(KLT_U32 status)
{
    switch (status) {
    case 1: return "status_ready_16px.png";
    case 4: return "status_busy_16px.png";
    case 5: return "status_error_16px.png";
    default: return "status_idle_16px.png";
    }
}

const char *KindImage(KLT_U32 kind)
{
    switch (kind) {
    case 3: return "select_16px.png";
    case 4: return "status_busy_16px.png";
    case 5: return "status_error_16px.png";
    default: return "profiles_16px.png";
    }
}

} // namespace

KLT_StatusIcon::KLT_StatusIcon(QWidget *parent, int size, int margin) : QWidget(parent), m_size(size), m_margin(margin)
{
    setFixedSize(size, size);
}

void KLT_StatusIcon::SetActive(int active)
{
    m_active = active;
    update();
}

void KLT_StatusIcon::SetStatus(KLT_U32 status)
{
    m_status = status;
    update();
}

void KLT_StatusIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A size of 20 with a margin of 2 leaves a 16 by 16 image at (2, 2).
    int side = m_size - 2 * m_margin;
    QRect r(m_margin, m_margin, side, side);
    p.drawImage(r, KLT_LoadImage(StatusImage(m_status)));
    if (m_active) {
        p.setPen(QPen(QColor(40, 120, 200), 1.5));
        p.setBrush(Qt::NoBrush);
        // The ring runs half a pixel outside the image and its pen adds 0.75, so it needs a margin
        // of 1.25 pixels to show whole.
        p.drawEllipse(QRectF(r).adjusted(-0.5, -0.5, 0.5, 0.5));
    }
}

KLT_StatusLabel::KLT_StatusLabel(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(5);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(16, 16);
    m_text = new QLabel(this);
    layout->addStretch(1);
    layout->addWidget(m_icon);
    layout->addWidget(m_text);
    layout->addStretch(1);
    SetStatusString(0, "");
}

void KLT_StatusLabel::SetStatusString(KLT_U32 kind, const char *text)
{
    m_kind = kind;
    m_icon->setPixmap(QPixmap::fromImage(KLT_LoadImage(KindImage(kind))));
    m_text->setText(QString::fromUtf8(text ? text : ""));
}

void KLT_StatusLabel::SetActive(int active)
{
    m_active = active;
    QFont f = m_text->font();
    f.setBold(active != 0);
    m_text->setFont(f);
}

void KLT_StatusLabel::SetBoldFont(int bold)
{
    SetActive(bold);
}

QString KLT_StatusLabel::GetText() const
{
    return m_text->text();
}

// Relies on the order the constructor adds things: item 0 is the stretch before the icon, item 3
// the one after the text. Without the first, the pair moves to the left. Other alignments change
// nothing.
void KLT_StatusLabel::setAlignment(Qt::Alignment a)
{
    auto *layout = static_cast<QHBoxLayout *>(this->layout());
    if (a & Qt::AlignLeft) {
        layout->setStretch(0, 0);
        layout->setStretch(3, 1);
    }
}
