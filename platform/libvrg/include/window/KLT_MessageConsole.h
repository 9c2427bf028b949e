// The message console: what the report function logged since start, newest last. The
// collector is a report listener that queues messages from any thread; the dialog reads them
// on the GUI thread.
#pragma once

#include "KLT_Report.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <deque>
#include <mutex>

class QTreeWidget;

class KLT_MessageCollector : public KLT_ReportListener
{
public:
    KLT_MessageCollector();
    ~KLT_MessageCollector() override;
    void OnReport(const KLT_ReportMessage &message) override;
    // Messages kept at most (the oldest go first); 0 keeps 10000.
    void SetLimit(KLT_U32 limit);
    // Messages reported since start (also those no longer kept).
    KLT_U32 GetCount() const { return m_count.load(std::memory_order_relaxed); }
    std::deque<KLT_ReportMessage> Snapshot() const;

private:
    mutable std::mutex m_lock;
    std::deque<KLT_ReportMessage> m_messages;
    size_t m_limit = 10000;
    std::atomic<KLT_U32> m_count{0};
};

class KLT_MessageConsole : public QDialog
{
    Q_OBJECT
public:
    KLT_MessageConsole(QWidget *parent, KLT_MessageCollector *collector);
    // Shows the messages kept now; 1.
    int UpdateView();
    QTreeWidget *GetView() const { return m_view; }
    // Shows the console above the window the user looks at: the modal window that is up, which
    // then owns it (a console under it, or blocked by it, would go unseen), else home. When its
    // owner closes, the console stays shown, above the modal window under it or home.
    void ShowAbove(QWidget *home);
    // Whether the console is shown under a modal window that does not own it, which blocks it.
    bool IsUnderModal() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Makes owner the console's parent window, shown again when it was shown.
    void MoveTo(QWidget *owner);
    // The modal window that is up, if it is not the console or excluded; else home.
    QWidget *PickOwner(QWidget *excluded) const;

    KLT_MessageCollector *m_collector;
    QTreeWidget *m_view;
    KLT_U32 m_shown = 0;
    QPointer<QWidget> m_home;
};
