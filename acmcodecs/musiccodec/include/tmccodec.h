/* The entry points of the outside music codec libraries, as the driver looks
 * them up by name: decoder library "tmcrx.dll", encoder library "tmctx.dll".
 * The codec keeps its state inside the library; no handle is passed. */
#ifndef TMCCODEC_H
#define TMCCODEC_H

#include <stdint.h>

#if defined(_WIN32)
#define TMCAPI __stdcall
#else
#define TMCAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* Given to both Init entries. */
typedef struct TmcInitBlock {
    uint8_t pcmFormat[18];  /* the stream's PCM WAVEFORMATEX */
    uint32_t reserved[2];   /* 0 */
    uint32_t bitRate;       /* bits per second when encoding, 0 when decoding */
    uint32_t frameLength;   /* samples per channel of one frame: 1024 */
} TmcInitBlock;
#pragma pack(pop)

/* Every entry but End returns 0 on success. The first argument is always 1;
 * the two state words are zeroed by the caller at the start of each
 * conversion and passed to every call of it. */
typedef int32_t(TMCAPI* TmcDecoderInitProc)(const TmcInitBlock* init);
/* One frame (NULL with 0 bytes: conceal a lost one) to 1024 samples per
 * channel of 16-bit PCM; *produced = bytes written to out. */
typedef int32_t(TMCAPI* TmcDecoderProc)(int32_t one, const uint8_t* frame, uint32_t frameBytes, uint8_t* out,
                                        uint32_t* produced, uint32_t* stateA, uint32_t* stateB);
typedef void(TMCAPI* TmcDecoderEndProc)(void);

typedef int32_t(TMCAPI* TmcEncoderInitProc)(const TmcInitBlock* init);
/* 1024 interleaved stereo samples (4096 bytes; mono streams repeat each
 * sample) to one frame; *room = free bytes of out on entry, bytes written on
 * return. */
typedef int32_t(TMCAPI* TmcEncoderProc)(int32_t one, const uint8_t* pcm, uint32_t pcmBytes, uint8_t* out,
                                        uint32_t* room, uint32_t* stateA, uint32_t* stateB);
typedef void(TMCAPI* TmcEncoderEndProc)(void);

#ifdef __cplusplus
}
static_assert(sizeof(TmcInitBlock) == 34, "the init block is 34 bytes");
#endif

#endif
