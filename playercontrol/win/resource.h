// Resource and child ids of the control library.
#pragma once

// Ties the library's images, child windows, menu commands and dialog fields to the numbers the
// code uses; image and child ids share 101 to 103, which works because Windows looks the two kinds
// up separately.
#define IDB_PLAY 101
#define IDB_STOP 102
#define IDB_OPTIONS 103
#define IDB_PAUSE 104
#define IDB_BUSY_FIRST 105  // six frames, 105 ... 110
#define IDM_CONTEXT 113
#define IDD_CLIPINFO 115

#define IDC_SEEKBAR 99
#define IDC_UPDOWN 100
#define IDC_PLAY 101
#define IDC_STOP 102
#define IDC_OPTIONS 103

#define IDM_SAVE_LOCATION 40002
#define IDM_CLIP_INFO 40004
#define IDM_PROPERTIES 40005
#define IDM_HELP 40007

#define IDC_INFO_FILE 1005
#define IDC_INFO_NAME 1006
#define IDC_INFO_COPYRIGHT 1007
#define IDC_INFO_FORMAT 1008
#define IDC_INFO_ATTRIBUTES 1009
#define IDC_INFO_CODEC_URL 1010
