// Pins the vector form the run names before any test, or skips the whole
// run where the processor cannot execute that form.
#include <gtest/gtest.h>

#include "pinnedvectorform.h"

namespace ambio::pinned {
namespace {

class PinnedVectorForm final : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::optional<VdxVectorForm> form = NamedVectorForm();
        ASSERT_TRUE(form) << kVectorFormVariable << "=" << std::getenv(kVectorFormVariable)
                          << " names no vector form";
        if (!vdxUseVectorForm(*form))
            GTEST_SKIP() << "the " << vdxVectorFormName(*form)
                         << " form cannot run here: this processor lacks " << vdxVectorFormNeeds(*form);
    }
    void TearDown() override { vdxUseVectorForm(VdxVectorForm::Automatic); }
};

[[maybe_unused]] ::testing::Environment* const kPinnedVectorForm =
    ::testing::AddGlobalTestEnvironment(new PinnedVectorForm);

}  // namespace
}  // namespace ambio::pinned
