/* mcipack32: the MCI driver for local packetized audio files (RIFF form
   TQAF). What a client needs to open it: the device type the system's MCI
   maps to mcipack32.dll and the file extension mapped to that type. */
#ifndef MCIPACK32_H
#define MCIPACK32_H

#define MCIPACK32_DEVICE_TYPE "TqafAudio"
#define MCIPACK32_EXTENSION "tqa"

/* What MCI_INFO_PRODUCT answers. */
#define MCIPACK32_PRODUCT "Corvanta Packetized Audio File"

#endif
