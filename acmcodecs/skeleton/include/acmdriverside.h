// The driver side of the Audio Compression Manager: message numbers and the
// records the ACM hands to a codec driver. mingw-w64 declares only the client
// side (<msacm.h>), so these follow the documented layouts.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

namespace acmdrv {

// Offsets from ACMDM_BASE form the protocol with the ACM and must not be renumbered. Those that
// dispatch has no case for lie in the reserved range and get MMSYSERR_NOTSUPPORTED.
inline constexpr UINT kDriverNotify = ACMDM_BASE + 1;
inline constexpr UINT kDriverDetails = ACMDM_BASE + 10;
inline constexpr UINT kDriverAbout = ACMDM_BASE + 11;
inline constexpr UINT kHardwareWaveCapsInput = ACMDM_BASE + 20;
inline constexpr UINT kHardwareWaveCapsOutput = ACMDM_BASE + 21;
inline constexpr UINT kFormatTagDetails = ACMDM_BASE + 25;
inline constexpr UINT kFormatDetails = ACMDM_BASE + 26;
inline constexpr UINT kFormatSuggest = ACMDM_BASE + 27;
// The skeleton reports zero filter tags in its driver details and does not serve the filter
// queries.
inline constexpr UINT kFilterTagDetails = ACMDM_BASE + 50;
inline constexpr UINT kFilterDetails = ACMDM_BASE + 51;
inline constexpr UINT kStreamOpen = ACMDM_BASE + 76;
inline constexpr UINT kStreamClose = ACMDM_BASE + 77;
inline constexpr UINT kStreamSize = ACMDM_BASE + 78;
inline constexpr UINT kStreamConvert = ACMDM_BASE + 79;
inline constexpr UINT kStreamReset = ACMDM_BASE + 80;
inline constexpr UINT kStreamPrepare = ACMDM_BASE + 81;
inline constexpr UINT kStreamUnprepare = ACMDM_BASE + 82;
inline constexpr UINT kStreamUpdate = ACMDM_BASE + 83;

// lParam2 of DRV_OPEN when the ACM opens the driver.
struct ACMDRVOPENDESCW {
    DWORD cbStruct;
    FOURCC fccType;
    FOURCC fccComp;
    DWORD dwVersion;
    DWORD dwFlags;
    // Written by the driver: openInstance stores MMSYSERR_NOERROR or MMSYSERR_NOMEM here.
    DWORD dwError;
    LPCWSTR pszSectionName;
    LPCWSTR pszAliasName;
    DWORD dnDevNode;
};

// One conversion stream; dwDriver and fdwDriver belong to the driver.
struct ACMDRVSTREAMINSTANCE {
    DWORD cbStruct;
    LPWAVEFORMATEX pwfxSrc;
    LPWAVEFORMATEX pwfxDst;
    LPWAVEFILTER pwfltr;
    DWORD_PTR dwCallback;
    DWORD_PTR dwInstance;
    DWORD fdwOpen;
    DWORD fdwDriver;
    DWORD_PTR dwDriver;
    HACMSTREAM has;
};

// On 32-bit Windows the eleven fields up to dwDstUser match the client's ACMSTREAMHEADER, and the
// ten from fdwConvert on overlay its reserved driver area: 44 + 40 = 84 bytes.
struct ACMDRVSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    LPBYTE pbSrc;
    DWORD cbSrcLength;
    // This and cbDstLengthUsed carry the conversion's result back: how much of each buffer was
    // consumed and filled.
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    LPBYTE pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD fdwConvert;
    ACMDRVSTREAMHEADER* padshNext;
    DWORD fdwDriver;
    DWORD_PTR dwDriver;
    DWORD fdwPrepared;
    DWORD_PTR dwPrepared;
    LPBYTE pbPreparedSrc;
    DWORD cbPreparedSrcLength;
    LPBYTE pbPreparedDst;
    DWORD cbPreparedDstLength;
};

// fdwSize tells which of the two lengths is given; the driver fills in the other.
struct ACMDRVSTREAMSIZE {
    DWORD cbStruct;
    DWORD fdwSize;
    DWORD cbSrcLength;
    DWORD cbDstLength;
};

struct ACMDRVFORMATSUGGEST {
    DWORD cbStruct;
    DWORD fdwSuggest;
    LPWAVEFORMATEX pwfxSrc;
    DWORD cbwfxSrc;
    // Both input and output: the restricted fields are read from it before the suggestion is
    // written over it.
    LPWAVEFORMATEX pwfxDst;
    DWORD cbwfxDst;
};

#if defined(_WIN32) && !defined(_WIN64)
// These sizes hold only where pointers and handles take 4 bytes, for example nine fields of 4
// bytes making 36, hence the 32-bit guard.
static_assert(sizeof(ACMDRVOPENDESCW) == 36);
static_assert(sizeof(ACMDRVSTREAMINSTANCE) == 40);
static_assert(sizeof(ACMDRVSTREAMHEADER) == 84);
static_assert(sizeof(ACMDRVSTREAMSIZE) == 16);
static_assert(sizeof(ACMDRVFORMATSUGGEST) == 24);
// The client records come from the toolchain's header; their layout decides the offsets that
// driverDetails and formatDetails compute.
static_assert(sizeof(ACMDRIVERDETAILSW) == 1800);
static_assert(sizeof(ACMFORMATTAGDETAILSW) == 120);
static_assert(sizeof(ACMFORMATDETAILSW) == 280);
#endif

}  // namespace acmdrv
