// The player control library: the window class a host embeds, the messages
// the host sends it, the notifications it sends back and its style bits.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#define TQAC_CLASS_NAME "TQaudioClientControl"
#define TQAC_UPDOWN_CLASS_NAME "TQcaUpDownControl"

// Styles (bits of the window style word).
#define TQACS_BORDER 0x0002
#define TQACS_OPTIONS 0x0004
#define TQACS_SEEKBAR 0x0008
#define TQACS_VOLUME 0x0010
#define TQACS_STOP 0x0040
#define TQACS_NOPLAY 0x0080
#define TQACS_AUTOPLAY 0x0100
#define TQACS_LOOP 0x0200

// Host messages. The two window settings and TQAC_PLAY return TRUE when
// taken, FALSE (changing nothing) for a window that is not one, the control
// or one of its own, a range that cannot be read, or a play without a
// metafile.
#define TQAC_SET_STATUS_WINDOW 1542  // lParam: a window of the host, or NULL
#define TQAC_SET_URL_WINDOW 1543     // lParam: a window of the host, or NULL
#define TQAC_STOP 3370
#define TQAC_PLAY 3371  // lParam: two 32-bit values {from, to} in ms, or NULL
#define TQAC_PAUSE 3372
#define TQAC_SET_VOLUME 3373
#define TQAC_GET_MODE 3374
#define TQAC_GET_LENGTH 3375
#define TQAC_GET_POSITION 3376
#define TQAC_GET_BANDWIDTH 3385
#define TQAC_SET_BANDWIDTH 3386
#define TQAC_CLOSE 3394
#define TQAC_CLOSE_DEVICE 3395
#define TQAC_DESTROY 3396

// Notifications to the host's status window (sent, wParam 0).
#define TQACN_STOPPED 3378
#define TQACN_PLAYING 3379
#define TQACN_PAUSED 3380
#define TQACN_NOT_READY 3381
#define TQACN_LENGTH 3382
#define TQACN_POSITION 3383
#define TQACN_SEEKING 3384
#define TQACN_MODE 3387

// Private MCI commands of the streaming driver that the control sends.
#define MCI_SC_SET_STATUS_WINDOW 0x0C04
#define MCI_SC_CLIP_INFO 0x0C06
#define MCI_SC_SET_URL_WINDOW 0x0C07
#define MCI_SC_PROPERTIES 0x0C08

// The device type of the streaming driver and of the packetized-file driver.
#define TQAC_STREAM_DEVICE "SonacastMetafile"
#define TQAC_TQAF_DEVICE "TqafAudio"

#ifdef _WIN32
#ifdef __cplusplus
extern "C" {
#endif
ATOM WINAPI RegisterTQaudioControl(HINSTANCE host);
BOOL WINAPI UnregisterTQaudioControl(LPVOID unused);
#ifdef __cplusplus
}
#endif

// DibColors (const BITMAPINFO*) -> UINT and CreatePalette (const BITMAPINFO*)
// -> HPALETTE are exported under decorated names only: bind them by these.
typedef UINT(WINAPI* TqDibColorsProc)(const BITMAPINFO*);
typedef HPALETTE(WINAPI* TqCreatePaletteProc)(const BITMAPINFO*);
#include "tqctl32exports.h"
#endif
