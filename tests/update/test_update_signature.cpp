// The update key built into the test build.
#include "signing.h"
#include "update_signature.h"

using namespace qbt;
using namespace qbt::test;

// The public key built into this build must be the test key; its size is checked against
// libsodium's crypto_sign_PUBLICKEYBYTES first, so a key of the wrong length fails before the
// comparison.
TEST(UpdateSignature, TheBuiltInKeyIsTheTestKeyInTheTestBuild) {
    const QByteArray key = testPublicKey();
    ASSERT_EQ(key.size(), crypto_sign_PUBLICKEYBYTES);
    EXPECT_EQ(updatePublicKey(), key)
        << "configure the test build with -DQBT_UPDATE_PUBLIC_KEY=$(cat "
           "tests/keys/update-test.pub)";
}
