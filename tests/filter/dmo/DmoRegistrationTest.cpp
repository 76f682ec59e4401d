// The DMOs' registration as one step: both or a failure.
#include <gtest/gtest.h>

#include <vector>

#include "H264EncoderDMO.h"
#include "H264EncoderDMORegistration.h"

namespace dmotest {
namespace {

// Globals, because RegisterEncoderDmos is given a plain function that receives nothing but the
// class ID. The test sets both anew in each round.
std::vector<CLSID> g_registered;
HRESULT g_advancedResult = S_OK;

// Notes every class it is asked for; only the advanced one can be made to fail.
HRESULT RecordRegistration(REFCLSID clsid) {
    g_registered.push_back(clsid);
    return IsEqualCLSID(clsid, CLSID_QVH264EncoderAdvancedDMO) ? g_advancedResult : S_OK;
}

TEST(DmoRegistration, AFailedRegistrationOfEitherDmoFailsTheWhole) {
    for (HRESULT advanced : {S_OK, E_ACCESSDENIED, HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE)}) {
        g_registered.clear();
        g_advancedResult = advanced;
        EXPECT_EQ(advanced, RegisterEncoderDmos(&RecordRegistration));
        // Both classes are tried, in this order, whatever the second returns; the assertion also
        // protects the indexing below.
        ASSERT_EQ(2u, g_registered.size());
        EXPECT_TRUE(IsEqualCLSID(CLSID_QVH264EncoderDMO, g_registered[0]));
        EXPECT_TRUE(IsEqualCLSID(CLSID_QVH264EncoderAdvancedDMO, g_registered[1]));
    }
    EXPECT_EQ(E_INVALIDARG, RegisterEncoderDmo(CLSID_NULL)) << "only the two classes are registered";
    EXPECT_EQ(E_POINTER, RegisterEncoderDmos(nullptr));
}

}  // namespace
}  // namespace dmotest
