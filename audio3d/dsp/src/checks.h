// Argument checks of the public operations: each failing check raises a bad
// argument under the operation's identity, and none of them skips the next.
#pragma once

#include <initializer_list>
#include <source_location>

#include "vdx.h"

struct VdxIdentity {
    const char* function;
    const char* module;
};

// Module names shown in reports.
namespace vdxmodule {
inline constexpr const char* ffts = "vdxffts";
inline constexpr const char* arith = "vdxarith";
inline constexpr const char* cvrts = "vdxcvrts";
inline constexpr const char* lnexp = "vdxlnexp";
inline constexpr const char* dotp = "vdxdotp";
inline constexpr const char* misc = "vdxmisc";
inline constexpr const char* twd = "vdxtwd";
}  // namespace vdxmodule

class VdxChecks {
public:
    explicit VdxChecks(const VdxIdentity& id) : id_(id) {}

    // Raises `message` when `failed`; returns `failed` for callers that stop early.
    bool reject(bool failed, const char* message,
                std::source_location where = std::source_location::current()) const
    {
        if (failed)
            raise(VDX_StatusBadArgument, message, where);
        return failed;
    }

    int raise(VdxStatus status, const char* message,
              std::source_location where = std::source_location::current()) const
    {
        return vdxRaiseError(status, id_.function, message, id_.module,
                             static_cast<int>(where.line()));
    }

    // Work goes on only while the sticky status is not negative.
    static bool proceed() { return vdxStatusGet() >= 0; }

    const VdxIdentity& identity() const { return id_; }

private:
    const VdxIdentity& id_;
};

struct VdxPointerCheck {
    const void* pointer;
    const char* message;
};

// The common checks of a vector operation: the length, then each pointer in
// order; true when the operation may work.
inline bool vdxCheckVector(const VdxIdentity& id, int n, const char* lengthMessage,
                           std::initializer_list<VdxPointerCheck> pointers,
                           std::source_location where = std::source_location::current())
{
    VdxChecks checks(id);
    checks.reject(n <= 0, lengthMessage, where);
    for (const VdxPointerCheck& p : pointers)
        checks.reject(p.pointer == nullptr, p.message, where);
    return VdxChecks::proceed();
}
