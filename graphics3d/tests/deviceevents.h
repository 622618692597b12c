// What the recording stand-in device logged, read back through the library.
#pragma once

#include <cstdint>
#include <vector>

#include "qddlcontrol.h"
#include "qdlib.h"

// The logged events of one kind, in order; kind 0 takes them all.
inline std::vector<QddlEvent> events(int kind = 0)
{
    const auto n = QdDeviceControl(QDDL_CONTROL_EVENT_COUNT, 0, 0, 0);
    std::vector<QddlEvent> log(static_cast<size_t>(n));
    if (n)
        QdDeviceControl(QDDL_CONTROL_COPY_EVENTS, reinterpret_cast<intptr_t>(log.data()), 0, n);
    std::vector<QddlEvent> picked;
    for (const QddlEvent& e : log)
        if (kind == 0 || e.kind == kind)
            picked.push_back(e);
    return picked;
}

inline void clearEvents() { QdDeviceControl(QDDL_CONTROL_CLEAR_EVENTS, 0, 0, 0); }
