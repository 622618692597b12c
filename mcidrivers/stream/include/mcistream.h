/* mcistream: the network audio MCI driver. What a client needs to open it
   and talk to it: the device type, the private commands and the driver's own
   error numbers (each one the id of its text in the driver's string table). */
#ifndef MCISTREAM_H
#define MCISTREAM_H

/* The device type the system's MCI maps to mcistream.dll, and the metafile
   extension mapped to that type. */
#define MCISTREAM_DEVICE_TYPE "SonacastMetafile"
#define MCISTREAM_EXTENSION "scm"

/* Private commands: dwParam2 is the window handle itself, flags 0. */
#define MCI_SC_SET_STATUS_WINDOW 0x0C04 /* status and error texts go here */
#define MCI_SC_CLIP_INFO 0x0C06         /* parent of the clip information sheet */
#define MCI_SC_SET_URL_WINDOW 0x0C07    /* timeline and codec-download URLs go here */
#define MCI_SC_PROPERTIES 0x0C08        /* parent of the settings sheet */

/* Driver errors returned by MCI_OPEN_DRIVER and MCI_PLAY. */
#define MCISTREAM_ERR_SOCKET_CLOSED 1513
#define MCISTREAM_ERR_OPEN_SOCKET 1514
#define MCISTREAM_ERR_CREATE_SESSION 1515
#define MCISTREAM_ERR_INIT_SESSION 1516
#define MCISTREAM_ERR_OPEN_SESSION 1517
#define MCISTREAM_ERR_SERVER_CLOSED 1518
#define MCISTREAM_ERR_NOT_FOUND 1519
#define MCISTREAM_ERR_FETCH_REFUSED 1520
#define MCISTREAM_ERR_FORMAT_REFUSED 1521
#define MCISTREAM_ERR_BAD_RANGE 1522
#define MCISTREAM_ERR_CANNOT_CONNECT 1523
#define MCISTREAM_ERR_NO_DNS 1524

#endif
