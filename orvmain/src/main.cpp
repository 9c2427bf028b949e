/*
 * Sets up the platform library, keeps the Qt application alive around one run of the main window,
 * and turns the window's nonzero success into exit code 0.
 */
#include "KLT_DisplayConnection.h"
#include "KLT_SizeGui.h"
#include "KLT_SystemInit.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    if (!KLT_InitSystem(-1)) {
        std::printf("Unable to initialize KLT platform library.\n");
        return 1;
    }
    int result = 0;
    KLT_PrepareDisplayConnection();
    {
        QApplication app(argc, argv);
        {
            KLT_SizeGui window;
            result = window.Run(&app, argc, argv);
        }
    }
    return result ? 0 : 1;
}
