// Without a window manager client rows are screen rows.
#include "screenrow.h"

int _qdClientRowOnScreen(void*, int y) { return y; }
