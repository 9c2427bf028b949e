// File operations from the results on entries that are no longer what the analysis showed, in
// every window that hands a selection to the engines: the main window, a stored report's results
// window, the top files list and the classification results, each on the real engines and its
// own small tree. Entries another program replaced, grew or shrank after the analysis are left
// alone by every operation that removes, moves or overwrites, the run says why and the window
// keeps what is left of them, while the entry selected with them that is as the analysis showed
// it goes as before. A move or delete of a selection that is gone from the disk as a whole takes
// its rows out of the window, as one of a selection gone in part does.
#include "window_ops_fixture.h"

using namespace orv_test;

namespace {

// The entry's birth time in nanoseconds; -1 where the file system keeps none.
long long BirthNs(const QString &path)
{
    struct statx stx = {};
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0 ||
        !(stx.stx_mask & STATX_BTIME))
        return -1;
    return stx.stx_btime.tv_sec * 1000000000ll + stx.stx_btime.tv_nsec;
}

// The entries of one operation in one window, in a directory of their own: same.bin stays as
// the analysis saw it; replaced.bin, grown.bin and shrunk.bin change after it. Where the window
// lists directories, same-dir stays too, dir is replaced by another directory, and grown-dir and
// shrunk-dir gain and lose a file.
struct Entries
{
    QString dir;
    bool dirs;
    QStringList Names() const
    {
        QStringList names = {"same.bin", "replaced.bin", "grown.bin", "shrunk.bin"};
        if (dirs)
            names << "same-dir" << "dir" << "grown-dir" << "shrunk-dir";
        return names;
    }
    QStringList Same() const { return dirs ? QStringList{"same.bin", "same-dir"} : QStringList{"same.bin"}; }
    QStringList Changed() const
    {
        QStringList changed = Names();
        for (const QString &name : Same())
            changed.removeAll(name);
        return changed;
    }
    static bool IsDir(const QString &name) { return !name.endsWith(".bin"); }
    QString Path(const QString &name) const { return dir + "/" + name; }
    // The file that stands for an entry at a destination: a directory's in.bin.
    static QString Target(const QString &name) { return name + (IsDir(name) ? "/in.bin" : ""); }
    static QByteArray Content(const QString &name) { return QByteArray(IsDir(name) ? 2000 : 3000, name.at(0).toLatin1()); }

    void Make() const
    {
        for (const QString &name : Names()) {
            Write(Path(Target(name)), Content(name));
            Age(Path(Target(name)));
        }
        if (dirs) {
            Write(Path("shrunk-dir/out.bin"), QByteArray(1000, 'o'));
            Age(Path("shrunk-dir/out.bin"));
            for (const QString &name : Names())
                if (IsDir(name))
                    Age(Path(name));
        }
        Age(dir);
    }
    // What another program does after the analysis.
    void Change(const QString &aside) const
    {
        QVERIFY(QFile::remove(Path("replaced.bin")));
        Write(Path("replaced.bin"), QByteArray(34, 'n'));
        QFile grown(Path("grown.bin"));
        QVERIFY(grown.open(QIODevice::Append));
        grown.write("more bytes");
        grown.close();
        QVERIFY(QFile::resize(Path("shrunk.bin"), 100));
        if (dirs) {
            QVERIFY(QDir().mkpath(QFileInfo(aside).path()));
            QVERIFY(QDir().rename(Path("dir"), aside));
            Write(Path("dir/new.bin"), QByteArray(30, 'n'));
            Write(Path("grown-dir/new.bin"), QByteArray(30, 'n'));
            QVERIFY(QFile::remove(Path("shrunk-dir/out.bin")));
        }
    }
    // The changed entries are as the change left them.
    void CheckChangedKept(const QString &what) const
    {
        QVERIFY2(Read(Path("replaced.bin")) == QByteArray(34, 'n'), qPrintable(what));
        QVERIFY2(QFileInfo(Path("grown.bin")).size() == 3010, qPrintable(what));
        QVERIFY2(QFileInfo(Path("shrunk.bin")).size() == 100, qPrintable(what));
        if (dirs) {
            QVERIFY2(QFile::exists(Path("dir/new.bin")), qPrintable(what));
            QVERIFY2(Read(Path("grown-dir/in.bin")) == Content("grown-dir") && QFile::exists(Path("grown-dir/new.bin")),
                     qPrintable(what));
            QVERIFY2(Read(Path("shrunk-dir/in.bin")) == Content("shrunk-dir"), qPrintable(what));
        }
    }
};

} // namespace

const char *const kDirNames[] = {"main", "results", "top", "cls"};
const Op kOps[] = {Op::Trash, Op::Permanent, Op::Wipe, Op::Move, Op::CopyOver};
QString OpDir(Op op) { return QString(kOpNames[static_cast<int>(op)]).replace(' ', '-'); }

class ChangedEntriesTest : public QObject
{
    Q_OBJECT
private slots:
    void EntriesChangedSinceTheAnalysisAreLeftAlone_data();
    void EntriesChangedSinceTheAnalysisAreLeftAlone();
    void ASelectionGoneAsAWholeLeavesTheWindow_data();
    void ASelectionGoneAsAWholeLeavesTheWindow();
    void ADirectoryTheWindowChangedItselfStaysAsTheAnalysisShowedIt();
    void AnEntryReplacedByOneOfItsSizeAndTimesIsLeftAlone();

private:
    // A row for each window and operation.
    static void AddRows(std::initializer_list<Op> ops);
    // One picture for every row of a test: analysed once, then changed by another program.
    std::unique_ptr<Picture> m_changed, m_gone;
    bool m_made = false, m_madeGone = false;
};

void ChangedEntriesTest::AddRows(std::initializer_list<Op> ops)
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("op");
    const char *const windowNames[] = {"main window", "stored report's results window", "top files list",
                                       "classification results"};
    for (int k = 0; k < 4; ++k)
        for (Op op : ops)
            QTest::addRow("%s, %s", windowNames[k], kOpNames[static_cast<int>(op)]) << k << static_cast<int>(op);
}

void ChangedEntriesTest::EntriesChangedSinceTheAnalysisAreLeftAlone_data()
{
    AddRows({Op::Trash, Op::Permanent, Op::Wipe, Op::Move, Op::CopyOver});
}

void ChangedEntriesTest::EntriesChangedSinceTheAnalysisAreLeftAlone()
{
    QFETCH(int, window);
    QFETCH(int, op);
    auto entries = [](Picture &p, int k, bool dirs, Op o) { return Entries{p.Dir(kDirNames[k], OpDir(o)), dirs}; };
    if (!m_made) {
        m_made = true;
        auto p = std::make_unique<Picture>();
        p->Analyse([&](const char *w, bool dirs) {
            for (Op o : kOps)
                Entries{p->Dir(w, OpDir(o)), dirs}.Make();
        });
        if (QTest::currentTestFailed())
            return;
        for (size_t k = 0; k < p->windows.size(); ++k)
            for (Op o : kOps)
                entries(*p, static_cast<int>(k), p->windows[k].dirs, o)
                    .Change(p->home.Path("aside/") + kDirNames[k] + "-" + OpDir(o) + "/dir");
        if (QTest::currentTestFailed())
            return;
        m_changed = std::move(p);
    }
    QVERIFY2(m_changed, "the picture was not made");
    Picture &p = *m_changed;
    Window &w = p.windows[window];
    const Op o = static_cast<Op>(op);
    const Entries e = entries(p, window, w.dirs, o);
    const QString what = QString("%1, %2").arg(w.name, kOpNames[op]);
    const QString dest = p.home.Path("dest/") + kDirNames[window] + "-" + OpDir(o);
    QVERIFY(QDir().mkpath(dest));
    if (o == Op::CopyOver) // targets to replace
        for (const QString &name : e.Names())
            Write(dest + "/" + Entries::Target(name), "target\n");
    QStringList paths;
    for (const QString &name : e.Names())
        paths << e.Path(name);
    w.show(e.dir);
    w.select(paths);
    KLT_ReportCapture log;
    ResultsRead read;
    Answer(o, dest);
    w.run(o);
    QCOMPARE(read.read, 1);
    // The run tells why it left them; the changed ones are where they were, as the other program
    // left them, and the window lists them still.
    const QString told = QString("The analysis is older than the disk: %1 selected entries have changed, left alone")
                             .arg(e.Changed().size());
    QVERIFY2(read.text.contains(told), qPrintable(read.text));
    QVERIFY2(read.rows.contains("Errors=" + QString::number(e.Changed().size())), qPrintable(read.rows.join(";")));
    for (const QString &name : e.Changed()) {
        const QString line = QString("The selected %1 has changed since the analysis; it is left alone - %2")
                                 .arg(Entries::IsDir(name) ? "directory" : "file", e.Path(name));
        QVERIFY2(log.Count(KLT_LOG_ERROR, line.toUtf8().constData()) == 1, qPrintable(line));
        // (A directory whose files the analysis saw are all gone lists nothing.)
        QVERIFY2(name == "dir" || w.lists(e.Path(name)), qPrintable(name));
        if (o == Op::CopyOver || o == Op::Move)
            QVERIFY2(Read(dest + "/" + Entries::Target(name)) ==
                         (o == Op::CopyOver ? QByteArray("target\n") : QByteArray("(none)")),
                     qPrintable(name));
    }
    e.CheckChangedKept(what);
    // The entries as the analysis showed them go as they always did.
    for (const QString &name : e.Same()) {
        if (Removes(o)) {
            QVERIFY2(!QFile::exists(e.Path(name)), qPrintable(name));
            QVERIFY2(!w.lists(e.Path(name)), qPrintable(name));
        }
        if (o == Op::Move || o == Op::CopyOver)
            QVERIFY2(Read(dest + "/" + Entries::Target(name)) == Entries::Content(name), qPrintable(name));
    }
}

void ChangedEntriesTest::ASelectionGoneAsAWholeLeavesTheWindow_data()
{
    m_changed.reset(); // one home at a time
    AddRows({Op::Move, Op::Trash});
}

void ChangedEntriesTest::ASelectionGoneAsAWholeLeavesTheWindow()
{
    QFETCH(int, window);
    QFETCH(int, op);
    auto file = [](Picture &p, const char *w, Op o) { return p.Dir(w, OpDir(o) + "/gone.bin"); };
    if (!m_madeGone) {
        m_madeGone = true;
        auto p = std::make_unique<Picture>();
        p->Analyse([&](const char *w, bool) {
            for (Op o : {Op::Move, Op::Trash}) {
                Write(file(*p, w, o), QByteArray(1000, 'g'));
                Write(QFileInfo(file(*p, w, o)).path() + "/kept.bin", QByteArray(1000, 'k')); // the directory is not emptied
            }
        });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QDir().mkpath(p->home.Path("dest")));
        m_gone = std::move(p);
    }
    QVERIFY2(m_gone, "the picture was not made");
    Picture &p = *m_gone;
    Window &w = p.windows[window];
    const Op o = static_cast<Op>(op);
    const QString gone = file(p, kDirNames[window], o);
    w.show(QFileInfo(gone).path());
    w.select({gone});
    QVERIFY(w.lists(gone));
    QVERIFY(QFile::remove(gone)); // by another program, after the analysis
    ResultsRead read;
    Answer(o, p.home.Path("dest"));
    w.run(o);
    QCOMPARE(read.shown, 0); // refused at set-up: nothing to act on
    QVERIFY(!w.lists(gone));
    QVERIFY(w.lists(QFileInfo(gone).path() + "/kept.bin"));
}

// A delete, trash or move of files of a directory from a window changes the directory on the
// disk as the window shows it: the directory goes afterwards as one the analysis showed, while
// another program's change to it after that, a file it added or renamed before, or a directory it
// put at the name before, is still seen.
void ChangedEntriesTest::ADirectoryTheWindowChangedItselfStaysAsTheAnalysisShowedIt()
{
    m_gone.reset(); // one home at a time
    enum Other { None, ChangedAfter, AddedBefore, RenamedBefore, ReplacedBefore };
    static const char *const otherNames[] = {"", "-changed-after", "-added-before", "-renamed-before", "-replaced-before"};
    const Other others[] = {None, ChangedAfter, AddedBefore, RenamedBefore, ReplacedBefore};
    Picture p;
    const Op firsts[] = {Op::Permanent, Op::Trash, Op::Move};
    const char *const dirNames[] = {"main", "results"};
    auto sub = [](Op op, Other other) { return QString(kOpNames[static_cast<int>(op)]) + otherNames[other]; };
    p.Analyse([&](const char *window, bool dirs) {
        for (Op op : firsts)
            for (Other other : others) {
                const QString d = p.Dir(window, (dirs ? sub(op, other) : QString("files")) + "/d");
                Write(d + "/x.bin", QByteArray(1000, 'x'));
                Write(d + "/y.bin", QByteArray(1000, 'y'));
                Age(d);
            }
    });
    if (QTest::currentTestFailed())
        return;
    ResultsRead read;
    for (size_t k = 0; k < 2; ++k) {
        Window &window = p.windows[k];
        for (Op op : firsts)
            for (Other other : others) {
                const QString what = QString("%1, %2").arg(window.name, sub(op, other));
                const QString d = p.Dir(dirNames[k], sub(op, other) + "/d");
                const QString dest = p.home.Path("dest/") + dirNames[k] + "-" + sub(op, other);
                QVERIFY(QDir().mkpath(dest));
                if (other == ReplacedBefore) { // by a directory of its own, without x.bin
                    const long long born = BirthNs(d);
                    QVERIFY(QDir().rename(d, p.home.Path("aside-") + dirNames[k] + sub(op, other)));
                    Write(d + "/y.bin", QByteArray(1000, 'y'));
                    // Without birth times (or given the same one) another directory cannot be told.
                    if (born < 0 || BirthNs(d) == born)
                        continue;
                }
                if (other == AddedBefore)
                    Write(d + "/n.bin", "new\n");
                if (other == RenamedBefore)
                    QVERIFY(QDir().rename(d + "/y.bin", d + "/z.bin"));
                window.show(d);
                window.select({d + "/x.bin"});
                Answer(op, dest);
                window.run(op);
                QVERIFY2(!QFile::exists(d + "/x.bin") && !window.lists(d + "/x.bin"), qPrintable(what));
                if (other == ChangedAfter) { // a file of its own, the directory's time set apart from the window's
                    Write(d + "/n.bin", "new\n");
                    const struct timespec times[2] = {{kWritten + 5, 0}, {kWritten + 5, 0}};
                    QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(d).constData(), times, 0) == 0);
                }
                window.show(QFileInfo(d).path());
                window.select({d});
                Answer(Op::Permanent, QString());
                window.run(Op::Permanent);
                const bool left = other != None;
                QVERIFY2(read.text.contains("The analysis is older than the disk") == left, qPrintable(what + ": " + read.text));
                QVERIFY2(QFile::exists(d + (other == RenamedBefore ? "/z.bin" : "/y.bin")) == left, qPrintable(what));
            }
    }
}

// Another program's copy in the place of a file or directory, keeping its size and times (cp -p,
// rsync -t): the birth time that the analysis saw tells it from the entry shown, in every window.
void ChangedEntriesTest::AnEntryReplacedByOneOfItsSizeAndTimesIsLeftAlone()
{
    Picture p;
    const char *const dirNames[] = {"main", "results", "top", "cls"};
    auto file = [&p](const char *window) { return p.Dir(window, "reborn/f.bin"); };
    auto sub = [&p](const char *window) { return p.Dir(window, "reborn/sub"); };
    auto make = [](const QString &f, const QString &d, char fill) {
        Write(f, QByteArray(3000, fill));
        Age(f);
        if (d.isEmpty())
            return;
        Write(d + "/in.bin", QByteArray(2000, fill));
        Age(d + "/in.bin");
        Age(d);
    };
    p.Analyse([&](const char *window, bool dirs) { make(file(window), dirs ? sub(window) : QString(), 'a'); });
    if (QTest::currentTestFailed())
        return;
    ResultsRead read;
    for (size_t k = 0; k < p.windows.size(); ++k) {
        Window &window = p.windows[k];
        const QString f = file(dirNames[k]), d = window.dirs ? sub(dirNames[k]) : QString();
        const long long before[2] = {BirthNs(f), d.isEmpty() ? 0 : BirthNs(d)};
        if (before[0] < 0)
            QSKIP("the file system keeps no birth times");
        QVERIFY(QFile::remove(f));
        if (!d.isEmpty())
            QVERIFY(QDir().rename(d, p.home.Path("aside-") + dirNames[k]));
        make(f, d, 'z');
        // The file system's clock may give a copy made at once the birth time of the entry.
        if (BirthNs(f) == before[0] || (!d.isEmpty() && BirthNs(d) == before[1]))
            continue;
        window.show(QFileInfo(f).path());
        window.select(d.isEmpty() ? QStringList{f} : QStringList{f, d});
        Answer(Op::Permanent, QString());
        window.run(Op::Permanent);
        const QString told = d.isEmpty() ? "The analysis is older than the disk: 1 selected entry has changed, left alone"
                                         : "The analysis is older than the disk: 2 selected entries have changed, left alone";
        QVERIFY2(read.text.contains(told), qPrintable(QString(window.name) + ": " + read.text));
        QVERIFY2(Read(f) == QByteArray(3000, 'z') && (d.isEmpty() || QFile::exists(d + "/in.bin")), window.name);
    }
}

QTEST_MAIN(ChangedEntriesTest)
#include "changed_entries_test.moc"
