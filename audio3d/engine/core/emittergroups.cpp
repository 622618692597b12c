// Emitter groups.
#include "emittergroups.h"

#include <new>

namespace ambio {

// Keeps emitter groups as a list of lists, creating a group with its first member and deleting it
// with its last. Join returns a membership whose address is the member's key in the group, so
// Leave and ControlAll need no search by member. The groups and memberships are allocated here,
// while the members belong to the caller. A membership is deleted by Leave and must not be used
// after it.
struct EmitterGroup {
    KeyedList members;  // value: GroupMember*, key: its GroupMembership*
};

EmitterGroups::~EmitterGroups()
{
    groups_.Rewind();
    KeyedList::Value v;
    while (groups_.Next(&v))
        delete static_cast<EmitterGroup*>(v);
    groups_.Clear();
}

bool EmitterGroups::HasGroup(std::uint32_t groupId)
{
    KeyedList::Value v;
    return groups_.Find(groupId, &v);
}

HResult EmitterGroups::Join(GroupMember* member, std::uint32_t groupId, GroupMembership** membership)
{
    *membership = nullptr;
    // Nothing checks whether the member is already in the group: joining twice gives two
    // memberships, and ControlAll then reaches it twice.
    KeyedList::Value found;
    EmitterGroup* group;
    bool created = false;
    if (groups_.Find(groupId, &found)) {
        group = static_cast<EmitterGroup*>(found);
    } else {
        group = new (std::nothrow) EmitterGroup;
        if (!group)
            return kEOutOfMemory;
        if (!groups_.PushFront(group, groupId)) {
            delete group;
            return kEFail;
        }
        created = true;
    }
    auto* m = new (std::nothrow) GroupMembership{group, groupId};
    if (!m || !group->members.PushFront(member, reinterpret_cast<KeyedList::Key>(m))) {
        delete m;
        // Only a group created by this call is undone; one that existed before has other members
        // and stays.
        if (created && groups_.Find(groupId, &found)) {
            groups_.RemoveCurrent();
            delete group;
        }
        return kEOutOfMemory;
    }
    *membership = m;
    return kSOk;
}

HResult EmitterGroups::Leave(GroupMembership* membership, GroupMember*)
{
    if (!membership)
        return kEInvalidArg;
    EmitterGroup* group = membership->group;
    if (!group)
        return kEFail;
    KeyedList::Value v;
    if (group->members.Find(reinterpret_cast<KeyedList::Key>(membership), &v))
        group->members.RemoveCurrent();
    // The id is copied because the membership is deleted before the group is looked up.
    const std::uint32_t id = membership->groupId;
    delete membership;
    if (group->members.IsEmpty() && groups_.Find(id, &v)) {
        groups_.RemoveCurrent();
        delete group;
    }
    return kSOk;
}

HResult EmitterGroups::ControlAll(GroupMembership* membership, std::uint32_t control, std::uint32_t loops,
                                  float start)
{
    if (!membership || !membership->group)
        return kEInvalidArg;
    HResult hr = kSOk;
    KeyedList& members = membership->group->members;
    members.Rewind();
    KeyedList::Value v;
    // A failing member does not stop the walk. ApplyControl must not call Leave for this group,
    // since removing the last member deletes the list being walked.
    while (members.Next(&v))
        hr = static_cast<GroupMember*>(v)->ApplyControl(control, loops, start);
    return hr;
}

}  // namespace ambio
