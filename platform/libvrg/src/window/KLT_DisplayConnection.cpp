#include "KLT_DisplayConnection.h"

#include <QByteArray>
#include <QtGlobal>

void KLT_PrepareDisplayConnection()
{
    // Read by the xcb platform when the application opens the display.
    qputenv("QT_XCB_NO_MITSHM", QByteArray("1"));
}
