// The two views of the size results window: the size view (entries of the current directory)
// and the category view, tree views over the main window's models that hand their context
// menus (and the category view its keys) to the window.
#pragma once

#include "KLT_SizeGuiView.h"

class KLT_SizeResultsDlg;

class KLT_SizeView : public KLT_SizeGuiView
{
    Q_OBJECT
public:
    KLT_SizeView(QWidget *parent, KLT_SizeResultsDlg *window, KLT_PixmapFactory *icons);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    // The keys of a list of files (KLT_FileListKey) on the window's operations; Escape closes
    // the window.
    bool NavigationKey(QKeyEvent *event) override;

private:
    KLT_SizeResultsDlg *m_results;
};

class KLT_SizeClsView : public KLT_SizeGuiClsView
{
    Q_OBJECT
public:
    KLT_SizeClsView(QWidget *parent, KLT_SizeResultsDlg *window, KLT_PixmapFactory *icons);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_SizeResultsDlg *m_results;
};
