// Environment and reverb records.
#include "environment.h"

namespace ambio {

namespace {

// Carries settings between the application's records and the environment that the engine uses.
// Each setter finishes its checks before the first write, so a refused record changes nothing. The
// flags of an environment record choose which fields are taken, while an enabled reverb record is
// taken whole.
constexpr std::uint32_t kEnvironmentFlags = AMBIO_ENV_SETHANDEDNESS | AMBIO_ENV_SETSPEEDOFSOUND | AMBIO_ENV_RESERVED;
constexpr float kMaxDecayTime = 3.0f;

}  // namespace

HResult SetEnvironment(EngineEnvironment& env, const AmbioEnvironment* record)
{
    if (!record) {
        // Only these three fields are copied from the defaults, so a reset leaves the reverb
        // settings alone.
        const EngineEnvironment defaults;
        env.rightHanded = defaults.rightHanded;
        env.speedOfSound = defaults.speedOfSound;
        env.level3d = defaults.level3d;
        return kSOk;
    }
    // One unknown flag refuses the whole record. AMBIO_ENV_RESERVED passes but has no effect here.
    if (record->cbSize != sizeof(AmbioEnvironment) || (record->flags & ~kEnvironmentFlags))
        return kEInvalidArg;
    if (record->flags & AMBIO_ENV_SETHANDEDNESS)
        env.rightHanded = static_cast<std::int32_t>(record->rightHanded);
    if (record->flags & AMBIO_ENV_SETSPEEDOFSOUND)
        env.speedOfSound = record->speedOfSound;
    return kSOk;
}

void GetEnvironment(const EngineEnvironment& env, AmbioEnvironment* record)
{
    record->rightHanded = static_cast<std::uint32_t>(env.rightHanded);
    record->speedOfSound = env.speedOfSound;
    record->level3d = env.level3d;
}

HResult SetReverb(EngineEnvironment& env, const AmbioReverbModel* record)
{
    if (!record || record->cbSize != sizeof(AmbioReverbModel))
        return kEInvalidArg;
    // Switching off skips the range checks and keeps the old decay time and level, which GetReverb
    // still reports.
    if (!record->enabled) {
        env.reverbEnabled = 0;
        return kSOk;
    }
    // Comparisons also refuse NaN; -0 counts as 0.
    if (!(record->decayTime >= 0.0f && record->decayTime <= kMaxDecayTime) || !(record->level >= 0.0f))
        return kEInvalidArg;
    env.reverbEnabled = 1;
    env.decayTime = record->decayTime;
    env.reverbLevel = record->level;
    return kSOk;
}

HResult GetReverb(const EngineEnvironment& env, AmbioReverbModel* record)
{
    // The caller must fill in the size before asking, even though the record is only written to.
    if (!record || record->cbSize != sizeof(AmbioReverbModel))
        return kEInvalidArg;
    record->enabled = static_cast<std::uint32_t>(env.reverbEnabled);
    record->decayTime = env.decayTime;
    record->level = env.reverbLevel;
    return kSOk;
}

}  // namespace ambio
