/* kv62p32: CELP speech coder for 8 kHz mono 16-bit speech in 15 ms frames.
   One frame of 120 samples encodes to a 16-byte packet; the decoder also takes
   the 14-byte form, DTMF digits, silent frames and erased frames. */
#ifndef KV62P32_H
#define KV62P32_H

#include <stdint.h>

#if defined(_WIN32)
#define KV62API __stdcall
#else
#define KV62API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* All coder state lives here; one context per stream, used by one thread at a time. */
typedef struct KV62Context KV62Context;

enum {
    KV62_FRAME_SAMPLES = 120,   /* samples per frame, in and out */
    KV62_SAMPLE_RATE = 8000,
    KV62_MAX_PACKET_BYTES = 16, /* the encoder's packets and the longest the decoder reads */
    KV62_ERASED_FRAME = 0x70    /* one-byte packet standing for a lost frame */
};

/* Results */
enum {
    KV62_OK = 0,
    KV62_ERR_NO_MEMORY = 1,
    KV62_ERR_BAD_ARGUMENT = 2 /* a null argument, or a packet of no known class */
};

int32_t KV62API KV62_CodecOpen(KV62Context** context);
int32_t KV62API KV62_SpeechEncode(KV62Context* context, const int16_t* samples, uint8_t* packet,
                                  uint8_t* length);
/* packet NULL conceals a lost frame (consumed 0); otherwise *consumed tells how
   far to advance to the next packet.
   The call takes no length: how many bytes it reads depends on the packet's
   first byte (0x00-0x3F: 14, 0x40-0x5F: 16, 0x80-0xBF: 2, any other: 1). The
   caller must check that the whole packet is in its buffer before the call;
   at most KV62_MAX_PACKET_BYTES are ever read. */
int32_t KV62API KV62_SpeechDecode(KV62Context* context, const uint8_t* packet, int16_t* samples,
                                  uint8_t* consumed);
int32_t KV62API KV62_CodecClose(KV62Context* context);

#ifdef __cplusplus
}
#endif

#endif
