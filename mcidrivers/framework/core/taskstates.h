// The states of a playing clip's task that both drivers' tasks share: the
// client's thread writes a command state into the task's state word, the
// task thread acts on it and writes the state that follows. Each task
// numbers its own states (idle among them) from kTaskOwnStates on.
#pragma once

#include <atomic>
#include <cstdint>

namespace mcifw {

inline constexpr std::uint32_t kTaskCreated = 0;
inline constexpr std::uint32_t kTaskExited = 1;
inline constexpr std::uint32_t kTaskInitialising = 2;
inline constexpr std::uint32_t kTaskTerminate = 3;
inline constexpr std::uint32_t kTaskOwnStates = 4;

// A task's start, from both threads. The client's thread waits while the
// task is starting, and may give up; the task thread moves on from its
// first states only by exchange, so that a start given up can never leave
// behind a task that opened and runs on idle, unseen.
template <typename State>
bool taskStarting(State state)
{
    return state == kTaskCreated || state == kTaskInitialising;
}

// The client's side: true when the task was still starting and has been
// told to end (it ends itself once its open returns).
template <typename State>
bool abandonTaskStart(std::atomic<State>& state)
{
    for (State starting : {State{kTaskCreated}, State{kTaskInitialising}})
        if (state.compare_exchange_strong(starting, kTaskTerminate))
            return true;
    return false;
}

// The task thread's side as it begins: false when the start was given up
// before, and the task ends at once.
template <typename State>
bool beginTaskInit(std::atomic<State>& state)
{
    State created = kTaskCreated;
    return state.compare_exchange_strong(created, kTaskInitialising);
}

// ...and once its initialisation returned `next`: false when the start was
// given up meanwhile, and the task ends what it opened.
template <typename State>
bool endTaskInit(std::atomic<State>& state, State next)
{
    State opening = kTaskInitialising;
    return state.compare_exchange_strong(opening, next);
}

}  // namespace mcifw
