// Resource ids of the music-codec driver, shared by its resource script and code.
#pragma once

#define IDS_SHORT_NAME 1
#define IDS_LONG_NAME 2
#define IDS_COPYRIGHT 3
#define IDS_FEATURES 5
#define IDS_FORMAT_TAG 20
#define IDS_PCM_FORMAT_TAG 21
#define IDS_LICENSING 24
#define IDI_DRIVER 101
