/* The private driver messages of the music-codec ACM driver cvtmc32, shared
 * with the MCI drivers that send them. Plain C, no system headers needed. */
#ifndef CVTMCMSG_H
#define CVTMCMSG_H

/* The wave format tag of the perceptual music codec. */
#define WAVE_FORMAT_TMC 0x181E

/* Both parameters 0; the result is CVTMC_IDENTIFICATION on every instance.
 * Callers compare it before sending CVTMC_MSG_CONCEAL to the driver that the
 * ACM chose for WAVE_FORMAT_TMC. (DRV_USER + 0x1337) */
#define CVTMC_MSG_IDENTIFY 0x5337

/* Parameter 1: the stream's WAVE_FORMAT_TMC format (WAVEFORMATEX *).
 * Parameter 2: an ACMSTREAMHEADER whose source length counts the lost bytes
 * (a multiple of the format's block align) and whose destination receives
 * one frame of concealment PCM per lost block. Send it to the driver handle
 * on which the decoding stream was opened; the result is 0 or an error. */
#define CVTMC_MSG_CONCEAL 0x5338

#define CVTMC_IDENTIFICATION 0x434D5431UL

#endif
