// The states of a playing clip's task that both drivers' tasks share: the
// client's thread writes a command state into the task's state word, the
// task thread acts on it and writes the state that follows. Each task
// numbers its own states (idle among them) from kTaskOwnStates on.
#pragma once

#include <cstdint>

namespace mcifw {

inline constexpr std::uint32_t kTaskCreated = 0;
inline constexpr std::uint32_t kTaskExited = 1;
inline constexpr std::uint32_t kTaskInitialising = 2;
inline constexpr std::uint32_t kTaskTerminate = 3;
inline constexpr std::uint32_t kTaskOwnStates = 4;

}  // namespace mcifw
