/*
 * Tells the user which reports were passed over, as a status line and as a warning box.
 * KLT_ShowSkippedReports builds the box text first, then shows it at once over a visible window or
 * hands it to a ShowWhenShown object that waits for the window's Show event. An empty list or a
 * null window shows nothing.
 */
#include "KLT_SkippedReportsBox.h"

#include "KLT_MessageBox.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Shows the box once the watched window has shown, from its own event loop.
class ShowWhenShown : public QObject
{
public:
    // The window is the parent, so it frees this object if it is destroyed without ever being
    // shown.
    ShowWhenShown(QWidget *window, QString text) : QObject(window), m_window(window), m_text(std::move(text))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            // Taken off before the box is queued: deletion is deferred, and a second Show in
            // between would queue a second box.
            m_window->removeEventFilter(this);
            // After the show has ended: the box goes over the window, not under it.
            QTimer::singleShot(0, m_window, [window = m_window, text = m_text] {
                KLT_MessageBox(window, QMessageBox::Warning, "Warning", text.toUtf8().constData());
            });
            // The filter is still running here, so deletion waits for the event loop; the queued
            // call holds its own copies of the window pointer and the text.
            deleteLater();
        }
        return false;
    }

private:
    QWidget *m_window;
    QString m_text;
};

} // namespace

QString KLT_SkippedReportsStatus(const QString &done, size_t skipped, size_t listed)
{
    return QString("%1 - Completed With Errors (%2 of %3 reports passed over)").arg(done).arg(skipped).arg(listed);
}

QString KLT_SkippedReportsText(const std::vector<KLT_SkippedReport> &skipped, size_t listed)
{
    QString text = QString("Completed With Errors: %1 of %2 reports could not be loaded and %3 passed over.\n")
                       .arg(skipped.size())
                       .arg(listed)
                       .arg(skipped.size() == 1 ? "was" : "were");
    for (size_t i = 0; i < skipped.size() && i < KLT_SKIPPED_REPORTS_NAMED; ++i)
        text += "\n" + QString::fromStdString(KLT_SkippedReportName(skipped[i])) + ": " +
                QString::fromStdString(skipped[i].why);
    // With KLT_SKIPPED_REPORTS_NAMED + 4 entries, the loop names the first ones and this line
    // counts the other 4.
    if (skipped.size() > KLT_SKIPPED_REPORTS_NAMED)
        text += QString("\n\n%1 more; the Message Console names every one.")
                    .arg(skipped.size() - KLT_SKIPPED_REPORTS_NAMED);
    return text;
}

void KLT_ShowSkippedReports(QWidget *window, const std::vector<KLT_SkippedReport> &skipped, size_t listed)
{
    if (skipped.empty() || !window)
        return;
    const QString text = KLT_SkippedReportsText(skipped, listed);
    if (window->isVisible())
        KLT_MessageBox(window, QMessageBox::Warning, "Warning", text.toUtf8().constData());
    else
        new ShowWhenShown(window, text);
}
