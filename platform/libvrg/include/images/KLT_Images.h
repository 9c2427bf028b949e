// Pictures of the program: the ":/images/..." resources compiled into libvrg (drawn at build
// time), with the freedesktop theme icon preferred where the theme has a matching one.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The icon of a resource name (":/images/pause_16px.png" or "pause_16px.png"): the theme's
// icon of the same meaning when the theme has one, else the built-in picture.
QIcon KLT_LoadIcon(const char *resource);
// The built-in picture only (safe on any thread); a null image for an unknown name.
QImage KLT_LoadImage(const char *resource);
// ":/images/<name>" for a bare name, the name itself when it already is a resource path.
QString KLT_ImagePath(const char *resource);
