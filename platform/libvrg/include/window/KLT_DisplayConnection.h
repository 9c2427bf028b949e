// The connection to the display, set up before the QApplication is made. Window contents reach
// an X server through the connection itself, never through a shared-memory segment: the server
// hands such a segment over as a descriptor, and with every descriptor of the process taken (a
// file operation that ran out of them) that descriptor is dropped on its way in, while xcb waits
// for it for ever; a window shown or resized then froze, with the whole GUI.
#pragma once

void KLT_PrepareDisplayConnection();
