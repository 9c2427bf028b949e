// Compares the selected files pairwise (the first with each other one): similarity and the
// number of differing bytes per pair, on the comparator's thread while the dialog shows.
#pragma once

#include "KLT_List.h"
#include "KLT_ResultsTable.h"
#include "KLT_Types.h"

class KLT_FileCompareDlg : public KLT_ResultsTableDlg
{
    Q_OBJECT
public:
    explicit KLT_FileCompareDlg(QWidget *parent);
    // Compares the files of the list (item names are paths); 0 for fewer than two files.
    int CompareFiles(KLT_List<KLT_U32> *files);
};
