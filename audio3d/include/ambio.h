/* ambio: the 3D-audio library, an in-process COM server. Applications create
 * the main object (CLSID_Ambio20 or CreateAmbio), then one listener and any
 * number of emitters through IAmbio20. Every record a caller fills begins
 * with its size, which must equal sizeof the record in the caller's build.
 *
 * The records and result codes compile on any platform (the library's
 * platform-free core uses them); the COM surface needs the Windows headers. */
#ifndef AMBIO_H
#define AMBIO_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <objbase.h>
#include <unknwn.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the library's own (facility ITF, severity error). */
#define AMBIOERR_NODRIVER ((int32_t)0x8004000A)
#define AMBIOERR_BADFORMAT ((int32_t)0x80040014)
#define AMBIOERR_ZEROVECTOR ((int32_t)0x8004001E)
#define AMBIOERR_FILENOTFOUND ((int32_t)0x80040028)
#define AMBIOERR_SHARINGVIOLATION ((int32_t)0x80040029)
#define AMBIOERR_NOTWAVEFILE ((int32_t)0x80040032)
#define AMBIOERR_BADORIENTATION ((int32_t)0x8004003C)
#define AMBIOERR_ALLOCATED ((int32_t)0x80040046)
#define AMBIOERR_PLAYING ((int32_t)0x80040050)

/* Wave format tag of an emitter whose sound a MIDI player makes. */
#define MIDI_PSEUDO_FORMAT 1975

/* Emitter flags. */
#define AMBIO_EMITTER_NODOPPLER 1u
#define AMBIO_EMITTER_NONPOSITIONAL 2u
#define AMBIO_EMITTER_KEEPCHANNELS 4u
#define AMBIO_EMITTER_NOREVERB 8u

/* Buffer modes of a streaming emitter. */
#define AMBIO_BUFFERMODE_QUEUE 0u
#define AMBIO_BUFFERMODE_REPEAT 1u

/* AmbioBufferHeader state bits. */
#define AMBIO_BUFFER_QUEUED 1u

/* Cached emitter flags, beside the emitter flags. */
#define AMBIO_CACHED_GROUPED 16u
#define AMBIO_CACHED_CONVERTPCM 32u
#define AMBIO_CACHED_WHOLEFILE 64u

/* ControlMedia controls; play, pause and stop are also the states. */
enum AmbioMediaControl { AmbioMediaPlay = 16, AmbioMediaPause = 32, AmbioMediaResume = 64, AmbioMediaStop = 80 };

/* AmbioMediaState states. */
#define AMBIO_MEDIA_PLAYING 16u
#define AMBIO_MEDIA_PAUSED 32u
#define AMBIO_MEDIA_STOPPED 80u

/* AmbioEnvironment flags. */
#define AMBIO_ENV_SETHANDEDNESS 1u
#define AMBIO_ENV_SETSPEEDOFSOUND 2u
#define AMBIO_ENV_RESERVED 4u

struct tWAVEFORMATEX;

typedef struct AmbioVector3 {
    float x, y, z;
} AmbioVector3;

typedef struct AmbioEnvironment {
    uint32_t cbSize;
    uint32_t flags;
    uint32_t rightHanded;
    float speedOfSound;
    int32_t level3d; /* returned only */
} AmbioEnvironment;

typedef struct AmbioReverbModel {
    uint32_t cbSize;
    uint32_t enabled;
    float decayTime; /* seconds, 0 to 3.0 */
    float level;
} AmbioReverbModel;

typedef struct AmbioEmitterModel {
    uint32_t cbSize;
    float minBack;
    float minFront;
    float maxBack;
    float maxFront;
    float intensity;
} AmbioEmitterModel;

typedef struct AmbioMediaState {
    uint32_t cbSize;
    uint32_t state;
    float position; /* seconds */
    float length;   /* seconds */
    uint32_t loopsDone;
    float gain;
} AmbioMediaState;

/* Lent to an emitter from SubmitBuffer until it completes or is flushed. */
typedef struct AmbioBufferHeader {
    uint32_t cbSize;
    uint32_t reserved; /* saved and restored, never interpreted */
    uint32_t bytes;
    void* data;
    void* completionEvent; /* event handle, or null */
    struct AmbioBufferHeader* previous;
    struct AmbioBufferHeader* next;
    void* callerData;      /* set by the emitter for converted buffers */
    uint32_t callerBytes;  /* likewise */
    uint32_t state;
} AmbioBufferHeader;

typedef struct AmbioStreamingEmitterDesc {
    uint32_t cbSize;
    uint32_t flags;
    uint32_t bufferMode;
    const struct tWAVEFORMATEX* format;
    uintptr_t userData;
} AmbioStreamingEmitterDesc;

typedef struct AmbioCachedEmitterDesc {
    uint32_t cbSize;
    uint32_t flags;
    uint32_t groupId;
    char fileName[260];
    void* completionEvent;
    uintptr_t userData;
} AmbioCachedEmitterDesc;

/* The same with a UTF-16 name; only the low byte of each unit is kept. */
typedef struct AmbioCachedEmitterDescW {
    uint32_t cbSize;
    uint32_t flags;
    uint32_t groupId;
    const uint16_t* fileName;
    void* completionEvent;
    uintptr_t userData;
} AmbioCachedEmitterDescW;

typedef struct AmbioStreamingListenerDesc {
    uint32_t cbSize;
    const struct tWAVEFORMATEX* format;
    uint32_t requestedBytes;
    uint32_t actualBytes; /* written back: the bytes of one block */
    uintptr_t userData;
} AmbioStreamingListenerDesc;

typedef struct AmbioDirectListenerDesc {
    uint32_t cbSize;
    const struct tWAVEFORMATEX* format; /* null: the default device format */
    void* window;                       /* needed by DirectSound */
    uintptr_t userData;
} AmbioDirectListenerDesc;

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef _WIN32

#define AMBIO_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    EXTERN_C const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

AMBIO_GUID(CLSID_Ambio20, 0x5C2A0E10, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x01);
AMBIO_GUID(CLSID_AmbioCachedEmitter, 0x5C2A0E11, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x02);
AMBIO_GUID(CLSID_AmbioStreamingEmitter, 0x5C2A0E12, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x03);
AMBIO_GUID(CLSID_AmbioDirectListener, 0x5C2A0E13, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x04);
AMBIO_GUID(CLSID_AmbioStreamingListener, 0x5C2A0E14, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x05);
AMBIO_GUID(IID_IAmbio20, 0x5C2A0E20, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x11);
AMBIO_GUID(IID_IAmbioEnvironment, 0x5C2A0E21, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x12);
AMBIO_GUID(IID_IAmbioCachedEmitter, 0x5C2A0E22, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x13);
AMBIO_GUID(IID_IAmbioStreamingEmitter, 0x5C2A0E23, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x14);
AMBIO_GUID(IID_IAmbioDirectListener, 0x5C2A0E24, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x15);
AMBIO_GUID(IID_IAmbioStreamingListener, 0x5C2A0E25, 0x3B71, 0x4D8E, 0x9F, 0x02, 0x6A, 0x1B, 0x7C, 0x3D, 0x4E, 0x16);

STDAPI CreateAmbio(IUnknown* outer, REFIID iid, void** object);

#ifdef __cplusplus

struct IAmbioEmitter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetLevelSetting(DWORD* level) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModel(AmbioEmitterModel* model) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMuteState(DWORD* mute) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOrientation(AmbioVector3* orientation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPitch(float* pitch) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserData(UINT_PTR* userData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPosition(AmbioVector3* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryMediaState(AmbioMediaState* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLevelSetting(DWORD level) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetModel(const AmbioEmitterModel* model) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMuteState(DWORD mute) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOrientation(const AmbioVector3* orientation) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPitch(float pitch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPosition(const AmbioVector3* position) = 0;
};

struct IAmbioStreamingEmitter : public IAmbioEmitter {
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    virtual HRESULT STDMETHODCALLTYPE SubmitBuffer(AmbioBufferHeader* header) = 0;
};

struct IAmbioCachedEmitter : public IAmbioEmitter {
    virtual HRESULT STDMETHODCALLTYPE ControlMedia(DWORD control, DWORD loops, float startSeconds) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCacheTime(float* seconds) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMarkPosition(float* begin, float* end) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCacheTime(float seconds) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMarkPosition(float begin, float end) = 0;
};

struct IAmbioListener : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetOrientation(AmbioVector3* front, AmbioVector3* up) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPosition(AmbioVector3* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserData(UINT_PTR* userData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOrientation(const AmbioVector3* front, const AmbioVector3* up) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPosition(const AmbioVector3* position) = 0;
};

struct IAmbioStreamingListener : public IAmbioListener {
    /* Renders one block: buffer1, or buffer1 then bytes2 bytes of buffer2. */
    virtual HRESULT STDMETHODCALLTYPE RequestBuffer(void* buffer1, void* buffer2, DWORD bytes2) = 0;
};

struct IAmbioDirectListener : public IAmbioListener {
    virtual HRESULT STDMETHODCALLTYPE Connect() = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
};

struct IAmbioEnvironment : public IUnknown {
    /* Fills the record without looking at its size. */
    virtual HRESULT STDMETHODCALLTYPE GetEnvironment(AmbioEnvironment* environment) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReverb(AmbioReverbModel* reverb) = 0;
    /* Null resets the environment to its defaults. */
    virtual HRESULT STDMETHODCALLTYPE SetEnvironment(const AmbioEnvironment* environment) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReverb(const AmbioReverbModel* reverb) = 0;
};

struct IAmbio20 : public IUnknown {
    /* A URL named in the 280-byte form is replaced in desc->fileName by the
       local cache file it was fetched into. */
    virtual HRESULT STDMETHODCALLTYPE CreateCachedEmitter(AmbioCachedEmitterDesc* desc,
                                                          IAmbioCachedEmitter** emitter, void* reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDirectListener(const AmbioDirectListenerDesc* desc,
                                                           IAmbioDirectListener** listener, void* reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateStreamingEmitter(const AmbioStreamingEmitterDesc* desc,
                                                             IAmbioStreamingEmitter** emitter, void* reserved) = 0;
    /* desc->actualBytes is written back. */
    virtual HRESULT STDMETHODCALLTYPE CreateStreamingListener(AmbioStreamingListenerDesc* desc,
                                                              IAmbioStreamingListener** listener, void* reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEnvironment(AmbioEnvironment* environment) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReverb(AmbioReverbModel* reverb) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEnvironment(const AmbioEnvironment* environment) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReverb(const AmbioReverbModel* reverb) = 0;
};

#endif /* __cplusplus */
#endif /* _WIN32 */

/* The sizes fixed for 32-bit callers. */
#if defined(__cplusplus) && defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(AmbioEnvironment) == 20, "AmbioEnvironment");
static_assert(sizeof(AmbioReverbModel) == 16, "AmbioReverbModel");
static_assert(sizeof(AmbioEmitterModel) == 24, "AmbioEmitterModel");
static_assert(sizeof(AmbioMediaState) == 24, "AmbioMediaState");
static_assert(sizeof(AmbioBufferHeader) == 40, "AmbioBufferHeader");
static_assert(sizeof(AmbioStreamingEmitterDesc) == 20, "AmbioStreamingEmitterDesc");
static_assert(sizeof(AmbioCachedEmitterDesc) == 280, "AmbioCachedEmitterDesc");
static_assert(sizeof(AmbioCachedEmitterDescW) == 24, "AmbioCachedEmitterDescW");
static_assert(sizeof(AmbioStreamingListenerDesc) == 20, "AmbioStreamingListenerDesc");
static_assert(sizeof(AmbioDirectListenerDesc) == 16, "AmbioDirectListenerDesc");
#endif

#endif /* AMBIO_H */
