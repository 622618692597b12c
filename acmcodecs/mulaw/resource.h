// Resource ids of the mu-law driver, shared by its resource script and code.
#pragma once

#define IDS_SHORT_NAME 1
#define IDS_LONG_NAME 2
#define IDS_COPYRIGHT 3
#define IDS_LICENSING 4
#define IDS_FEATURES 5
#define IDS_FORMAT_TAG 20
#define IDI_DRIVER 1009
