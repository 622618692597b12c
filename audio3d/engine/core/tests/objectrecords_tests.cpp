/*
 * Checks the records that set the environment and reverb, and the groups that control several
 * emitters at once. For the records, the tests write a structure, then compare both the result
 * code and the stored state, since a refused record must leave that state alone. The group test
 * replaces emitters with counting members, so it can tell whom a control reached.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "emittergroups.h"
#include "environment.h"

using namespace ambio;

TEST(Environment, FlagsSelectWhatIsSetAndNullResets)
{
    EngineEnvironment env;
    EXPECT_EQ(SetEnvironment(env, nullptr), kSOk);
    AmbioEnvironment r{sizeof r, AMBIO_ENV_SETHANDEDNESS | AMBIO_ENV_SETSPEEDOFSOUND, 1, 340.0f, 99};
    EXPECT_EQ(SetEnvironment(env, &r), kSOk);
    EXPECT_EQ(env.rightHanded, 1);
    EXPECT_EQ(env.speedOfSound, 340.0f);
    EXPECT_EQ(env.level3d, 1) << "the 3D level is read-only";
    // The reserved flag is accepted but selects nothing, so the handedness of 0 in this record is
    // not applied.
    AmbioEnvironment ignored{sizeof r, AMBIO_ENV_RESERVED, 0, 0.0f, 0};
    EXPECT_EQ(SetEnvironment(env, &ignored), kSOk);
    EXPECT_EQ(env.rightHanded, 1);
    AmbioEnvironment bad = ignored;
    // An unknown flag is refused, and so is a known flag in a record of the wrong size.
    bad.flags = 8;
    EXPECT_EQ(SetEnvironment(env, &bad), kEInvalidArg);
    bad.flags = 1;
    bad.cbSize = 16;
    EXPECT_EQ(SetEnvironment(env, &bad), kEInvalidArg);

    // Set directly because SetEnvironment does not write the level from a record. A null record
    // does reset it, to 1.
    env.level3d = 2;
    AmbioEnvironment out{0, 0, 0, 0.0f, 0};
    GetEnvironment(env, &out);
    EXPECT_EQ(out.rightHanded, 1u);
    EXPECT_EQ(out.level3d, 2);
    EXPECT_EQ(SetEnvironment(env, nullptr), kSOk);
    EXPECT_EQ(env.rightHanded, 0);
    EXPECT_EQ(env.level3d, 1);
}

TEST(Environment, ReverbIsRefusedAsAWhole)
{
    // A decay of exactly 3 passes and 3.01 does not; negative zero counts as zero. Refused rows
    // expect the defaults, enabled with a decay of 0.5. When reverb is switched off the other
    // values are neither checked nor stored, so -5 is accepted and the decay stays 0.5.
    struct Case {
        AmbioReverbModel r;
        HResult hr;
        std::int32_t enabled;
        float decay;
    } cases[] = {
        {{16, 1, 3.0f, 0.0f}, kSOk, 1, 3.0f},
        {{16, 1, 3.01f, 0.1f}, kEInvalidArg, 1, 0.5f},
        {{16, 1, 1.0f, -0.0f}, kSOk, 1, 1.0f},
        {{16, 1, 1.0f, -0.1f}, kEInvalidArg, 1, 0.5f},
        {{16, 1, std::nanf(""), 0.1f}, kEInvalidArg, 1, 0.5f},
        {{16, 0, -5.0f, -5.0f}, kSOk, 0, 0.5f},
        {{20, 1, 1.0f, 0.1f}, kEInvalidArg, 1, 0.5f},
    };
    for (const Case& c : cases) {
        EngineEnvironment env;
        EXPECT_EQ(SetReverb(env, &c.r), c.hr);
        EXPECT_EQ(env.reverbEnabled, c.enabled);
        EXPECT_EQ(env.decayTime, c.decay);
        AmbioReverbModel back{16, 0, 0.0f, 0.0f};
        EXPECT_EQ(GetReverb(env, &back), kSOk);
        EXPECT_EQ(back.decayTime, c.decay);
    }
    EngineEnvironment env;
    EXPECT_EQ(SetReverb(env, nullptr), kEInvalidArg);
}

namespace {

struct Member final : GroupMember {
    int controls = 0;
    HResult result = kSOk;
    HResult ApplyControl(std::uint32_t, std::uint32_t, float) override
    {
        ++controls;
        return result;
    }
};

}  // namespace

TEST(EmitterGroups, MembersOfAGroupAreControlledTogetherAndEmptyGroupsGo)
{
    EmitterGroups groups;
    Member a, b, c;
    GroupMembership *ma, *mb, *mc;
    ASSERT_EQ(groups.Join(&a, 7, &ma), kSOk);
    ASSERT_EQ(groups.Join(&b, 7, &mb), kSOk);
    ASSERT_EQ(groups.Join(&c, 8, &mc), kSOk);
    // The first to join fails and its result is the one returned, so the newest member is handled
    // first. A member added later would not change which result comes back.
    a.result = kEFail;  // the last handled member's result is reported
    EXPECT_EQ(groups.ControlAll(ma, 1, 0, 0.0f), kEFail);
    // Both members of group 7 were reached and the one in group 8 was not.
    EXPECT_EQ(a.controls + b.controls + c.controls, 3 - 1);
    EXPECT_EQ(groups.ControlAll(mc, 1, 0, 0.0f), kSOk);
    EXPECT_EQ(c.controls, 1);
    EXPECT_EQ(groups.Leave(ma, &a), kSOk);
    // Group 7 outlives its first leaver and goes with its last, while group 8 is untouched.
    EXPECT_TRUE(groups.HasGroup(7));
    EXPECT_EQ(groups.Leave(mb, &b), kSOk);
    EXPECT_FALSE(groups.HasGroup(7));
    EXPECT_TRUE(groups.HasGroup(8));
    EXPECT_EQ(groups.Leave(nullptr, &a), kEInvalidArg);
    // A membership naming group 3, which nobody joined, fails differently from a null one.
    GroupMembership orphan{nullptr, 3};
    EXPECT_EQ(groups.Leave(&orphan, &a), kEFail);
    EXPECT_EQ(groups.Leave(mc, &c), kSOk);
}
