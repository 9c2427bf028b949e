#include "KLT_MenuKeys.h"

#include <QAction>
#include <QHash>
#include <QMenu>

#include <functional>
#include <vector>

namespace {

// The key an entry's text marks, or a null character.
QChar MarkedKey(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != '&')
            continue;
        if (text.at(i + 1) != '&')
            return text.at(i + 1).toLower();
        ++i; // "&&" is a shown "&"
    }
    return QChar();
}

// The places of an entry's text that may take its key, best first: the first letters of its
// words, then its other letters and digits, each key once.
std::vector<qsizetype> KeyPlaces(const QString &text)
{
    std::vector<qsizetype> places;
    QString seen;
    for (int pass = 0; pass < 2; ++pass)
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            const bool word_start = i == 0 || !text.at(i - 1).isLetterOrNumber();
            if (c.isLetterOrNumber() && word_start == (pass == 0) && !seen.contains(c.toLower())) {
                seen += c.toLower();
                places.push_back(i);
            }
        }
    return places;
}

} // namespace

void KLT_MarkMenuKeys(QMenu *menu)
{
    if (!menu)
        return;
    struct Entry
    {
        QAction *action;
        std::vector<qsizetype> places;
        qsizetype chosen = -1;
    };
    std::vector<Entry> entries;
    QHash<QChar, int> owner; // key -> entry holding it; -1 for a key an entry marks itself
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        if (a->menu())
            KLT_MarkMenuKeys(a->menu());
        if (const QChar key = MarkedKey(a->text()); !key.isNull())
            owner.insert(key, -1);
        else if (!a->text().contains('&'))
            entries.push_back({a, KeyPlaces(a->text())});
    }
    // Each entry in turn takes its best free key, or one that another entry can give up for a
    // free one of its own (an augmenting path), so that as many entries as possible get one.
    std::vector<bool> visited;
    std::function<bool(int)> place = [&](int e) {
        for (qsizetype at : entries[e].places) {
            const QChar key = entries[e].action->text().at(at).toLower();
            const int held = owner.value(key, -2);
            if (held == -1 || (held >= 0 && visited[held]))
                continue;
            if (held >= 0) {
                visited[held] = true;
                if (!place(held))
                    continue;
            }
            owner.insert(key, e);
            entries[e].chosen = at;
            return true;
        }
        return false;
    };
    for (size_t e = 0; e < entries.size(); ++e) {
        visited.assign(entries.size(), false);
        visited[e] = true;
        place(static_cast<int>(e));
    }
    for (const Entry &e : entries)
        if (e.chosen >= 0) {
            const QString text = e.action->text();
            e.action->setText(text.left(e.chosen) + '&' + text.mid(e.chosen));
        }
}
