// Whether the widgets are drawn by a desktop theme (a platform style) rather than by one of
// the toolkit's own styles. Dialogs give some buttons a look of their own when it is not.
#pragma once

// 1 when the application's style comes from the desktop, 0 for the built-in styles.
int KLT_IsGuiThemed();
