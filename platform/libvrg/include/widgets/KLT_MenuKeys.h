// Alt keys of a context menu: each entry's text gets an "&" before a letter that no other
// entry of the menu uses, the first letter of one of its words where one is free, else any
// free letter or digit of it; an entry that marks its own keeps it. A submenu's entries get
// theirs among themselves. Called once a menu holds all its entries.
#pragma once

class QMenu;

void KLT_MarkMenuKeys(QMenu *menu);
