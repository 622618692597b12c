// The MCI error a client gets for a player that could not be made: the
// sound device's, the codec manager's and the file's failures each give an
// MCI error that has a text of its own.
#pragma once

namespace mcifw {

// MCI error numbers the drivers answer with.
inline constexpr unsigned kMciErrHardware = 262;           // MCIERR_HARDWARE
inline constexpr unsigned kMciErrOutOfMemory = 264;        // MCIERR_OUT_OF_MEMORY
inline constexpr unsigned kMciErrDriverInternal = 272;     // MCIERR_DRIVER_INTERNAL
inline constexpr unsigned kMciErrFileNotFound = 275;       // MCIERR_FILE_NOT_FOUND
inline constexpr unsigned kMciErrInvalidFile = 296;        // MCIERR_INVALID_FILE
inline constexpr unsigned kMciErrOutputsInUse = 320;       // MCIERR_WAVE_OUTPUTSINUSE
inline constexpr unsigned kMciErrOutputsUnsuitable = 326;  // MCIERR_WAVE_OUTPUTSUNSUITABLE

// `code`: what the player's open gave (a waveOut, ACM or MCI number; 0 when
// it gave none). Never 0.
unsigned mciErrorForPlayerOpen(unsigned code);

}  // namespace mcifw
