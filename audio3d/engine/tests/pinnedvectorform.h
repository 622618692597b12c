// The vector form a test run pins for every kernel of its process, named by
// AMBIO_TEST_VECTORS ("sse2", "avx2"; "automatic" or unset: the processor's
// widest). The test build of the library reads it too, so COM-level runs pin
// the same.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>

#include "vectorform.h"

namespace ambio::pinned {

inline constexpr const char* kVectorFormVariable = "AMBIO_TEST_VECTORS";

// The form the variable names; Automatic when it is unset, none when it
// names no form.
inline std::optional<VdxVectorForm> NamedVectorForm()
{
    const char* name = std::getenv(kVectorFormVariable);
    if (!name || !*name)
        return VdxVectorForm::Automatic;
    for (VdxVectorForm form : {VdxVectorForm::Automatic, VdxVectorForm::Sse2, VdxVectorForm::Avx2})
        if (std::strcmp(name, vdxVectorFormName(form)) == 0)
            return form;
    return std::nullopt;
}

}  // namespace ambio::pinned
