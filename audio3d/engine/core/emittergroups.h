// Groups of cached emitters that are controlled together: a list of groups
// keyed by group id, each a list of its members keyed by their membership.
#pragma once

#include <cstdint>

#include "enginetypes.h"
#include "keyedlist.h"

namespace ambio {

class GroupMember {
public:
    virtual HResult ApplyControl(std::uint32_t control, std::uint32_t loops, float start) = 0;

protected:
    ~GroupMember() = default;
};

struct EmitterGroup;

// Held by a member while it is in a group.
struct GroupMembership {
    EmitterGroup* group;
    std::uint32_t groupId;
};

class EmitterGroups {
public:
    EmitterGroups() = default;
    ~EmitterGroups();
    EmitterGroups(const EmitterGroups&) = delete;
    EmitterGroups& operator=(const EmitterGroups&) = delete;

    HResult Join(GroupMember* member, std::uint32_t groupId, GroupMembership** membership);
    HResult Leave(GroupMembership* membership, GroupMember* member);
    // Most recently joined first; the result is the last member's.
    HResult ControlAll(GroupMembership* membership, std::uint32_t control, std::uint32_t loops, float start);
    bool HasGroup(std::uint32_t groupId);

private:
    KeyedList groups_;
};

}  // namespace ambio
