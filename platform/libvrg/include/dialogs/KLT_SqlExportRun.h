// The table export of a result list as the windows run it: the database option check, the
// connection, the table-name entry and the rows, with the connection and the inserts on a
// worker thread while the window keeps painting (a progress dialog with Cancel shows when the
// work takes a while).
#pragma once

#include "KLT_Types.h"

#include <functional>
#include <string>

class QWidget;
class VRM_ConfigUser;
class KLT_SqlTableExport;

// Runs work on a thread of its own and returns when it has ended; the GUI keeps running
// meanwhile. After a short while a modal progress dialog with the text shows; its Cancel
// calls stop (when given) and waits for the work to end. 1 when the work ran to its end
// without a cancel.
int KLT_RunOffGuiThread(QWidget *parent, const char *text, const std::function<void()> &work,
                        const std::function<void()> &stop = nullptr);

// Exports the rows that the caller put into the export (its columns set) after the caller's
// selection check: "database export off" message, connection (error shown without the
// password), table-name entry, identifier check, table made when missing, rows in one
// transaction. final_message gives the closing text for the number of rows written. Returns
// the rows written; 0 after any refusal, cancel or failure (each told to the user).
KLT_U64 KLT_RunSqlTableExport(QWidget *parent, VRM_ConfigUser *config_user, KLT_SqlTableExport *exporter,
                              const std::function<std::string(KLT_U64 rows)> &final_message);
