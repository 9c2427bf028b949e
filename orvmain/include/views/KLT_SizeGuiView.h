// The main window's results tree and categories tree: tree views over models whose rows point
// at size-tree entries or category records; texts, icons and bars are made when painted.
// A refresh keeps the selection and the current row (matched by what the rows point at).
#pragma once

#include "KLT_CatReport.h"
#include "KLT_FileListKeys.h"
#include "KLT_SizeTree.h"
#include "KLT_Types.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QTreeView>

#include <vector>

class KLT_PixmapFactory;
class KLT_SizeGui;

// Rows of the results tree: 0 icon, 1 "Name", 2 "Dirs", 3 "Files", 4 "Space", 5 "Space (%)".
class KLT_SizeGuiModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    KLT_SizeGuiModel(KLT_PixmapFactory *icons, QObject *parent);
    // New rows (entries of one node); total: the bars' 100 %; filtered: counts of the file filter.
    void SetRows(std::vector<tagKLT_SIZE_LIST_ITEM *> rows, KLT_U64 total, int filtered);
    void Clear();
    tagKLT_SIZE_LIST_ITEM *GetItem(const QModelIndex &index) const;
    const std::vector<tagKLT_SIZE_LIST_ITEM *> &GetRows() const { return m_rows; }
    // The files and space a row shows (filtered: those the file filter matched); the view
    // loader sorts by them. A further name of a hard-linked file counts neither.
    static KLT_U32 ShownFiles(const tagKLT_SIZE_LIST_ITEM *item, int filtered);
    static KLT_U64 ShownSpace(const tagKLT_SIZE_LIST_ITEM *item, int filtered);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    KLT_PixmapFactory *m_icons;
    std::vector<tagKLT_SIZE_LIST_ITEM *> m_rows;
    KLT_U64 m_total = 0;
    int m_filtered = 0;
};

// Rows of the categories tree: 0 icon, 1 "Category", 2 "Files", 3 "Space", 4 "Space (%)".
class KLT_ClsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    KLT_ClsModel(KLT_PixmapFactory *icons, QObject *parent);
    // mode: the category mode (its default icon); icon_rows: rows that get file-type icons.
    void SetRows(std::vector<tagKLT_CLS_CATEGORY *> rows, KLT_U64 total, KLT_U32 mode, KLT_U32 icon_rows);
    void Clear();
    tagKLT_CLS_CATEGORY *GetCategory(const QModelIndex &index) const;
    const std::vector<tagKLT_CLS_CATEGORY *> &GetRows() const { return m_rows; }
    // The default picture of a category mode.
    static const char *ModeIcon(KLT_U32 mode);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    KLT_PixmapFactory *m_icons;
    std::vector<tagKLT_CLS_CATEGORY *> m_rows;
    KLT_U64 m_total = 0;
    KLT_U32 m_mode = 100;
    KLT_U32 m_iconRows = 0;
};

// A tree view of one of these models that offers every key to the main window's shortcuts
// first and keeps selection and current row across refreshes; names typed move to their rows. Selections are handed to the
// selection model as ranges of whole consecutive rows, built once: the tree view's own forms
// build a range per row and the selection model merges ranges pairwise, which takes seconds
// over a hundred thousand rows.
class KLT_SizeGuiViewBase : public QTreeView
{
    Q_OBJECT
public:
    KLT_SizeGuiViewBase(QWidget *parent, KLT_SizeGui *window);
    // Selects the rows (any order; repeats allowed) as whole-row ranges, one per run of
    // consecutive rows; with Clear in the command the old selection goes first.
    void SelectRows(std::vector<int> rows, QItemSelectionModel::SelectionFlags command);
    void selectAll() override;
    // The row that points at what (the first row when none does) becomes the current row, alone
    // selected: a directory just entered or gone back to has a row that Enter opens.
    void MakeCurrent(const void *what);
    // Runs a model refresh and selects again the rows that point at what was selected.
    template <class Model, class Fn> void Refresh(Model *model, Fn &&fill)
    {
        auto pointers = SelectedPointers();
        void *current = PointerOf(currentIndex());
        fill();
        Reselect(pointers, current);
        (void)model;
    }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // The rows between the rectangle's corners as one range (a click with Shift, Shift with
    // the arrow, page and end keys, a drag).
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    // A change of many ranges (a scattered selection made or cleared) repaints the viewport
    // once instead of working out each range's rectangles.
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void keyboardSearch(const QString &search) override;
    // The current row, selected (alone, unless it already was) so that the window's operations
    // take it; invalid without one.
    QModelIndex SelectCurrentRow();
    virtual void *PointerOf(const QModelIndex &index) const = 0;
    // A key of the view's own after the shortcuts, before Escape clears the selection; true
    // when it was taken.
    virtual bool NavigationKey(QKeyEvent *) { return false; }
    std::vector<void *> SelectedPointers() const;
    void Reselect(const std::vector<void *> &pointers, void *current);
    KLT_SizeGui *m_window;

private:
    KLT_NameSearch m_nameSearch;
};

class KLT_SizeGuiView : public KLT_SizeGuiViewBase
{
    Q_OBJECT
public:
    KLT_SizeGuiView(QWidget *parent, KLT_SizeGui *window, KLT_PixmapFactory *icons);
    KLT_SizeGuiModel *GetModel() const { return m_model; }

protected:
    void *PointerOf(const QModelIndex &index) const override { return m_model->GetItem(index); }
    void contextMenuEvent(QContextMenuEvent *event) override;
    // The keys of a list of files (KLT_FileListKey): Enter opens the current row as a double
    // click does (a directory is entered), Backspace and Alt+Left go up, Delete and Shift+Delete
    // run the delete with its question.
    bool NavigationKey(QKeyEvent *event) override;

private:
    KLT_SizeGuiModel *m_model;
};

class KLT_SizeGuiClsView : public KLT_SizeGuiViewBase
{
    Q_OBJECT
public:
    KLT_SizeGuiClsView(QWidget *parent, KLT_SizeGui *window, KLT_PixmapFactory *icons);
    KLT_ClsModel *GetModel() const { return m_model; }

protected:
    void *PointerOf(const QModelIndex &index) const override { return m_model->GetCategory(index); }
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_ClsModel *m_model;
};
