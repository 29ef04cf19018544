/*
 * Checks the cipher helpers by output sizes and error texts: AES padding to whole blocks, equal
 * input blocks giving equal cipher blocks, key-length refusal, RSA output in modulus-size blocks,
 * failure on unusable keys, and random-byte counts.
 */
#include "libutils/Cipher.h"

#include "LogDecipher.h"

#include <gtest/gtest.h>

using namespace Ondara::LibUtils;

TEST(CipherTest, AesOutputIsWholeBlocksWithPadding) {
  const std::string key(16, 'k');
  // Padding always adds bytes up to the next 16-byte multiple, so a full block of input gains a
  // whole padding block: 16 bytes give 32 and 33 give 48.
  for (const auto& [inputSize, outputSize] : {std::pair{0u, 16u}, {1u, 16u}, {15u, 16u}, {16u, 32u}, {33u, 48u}}) {
    SCOPED_TRACE(inputSize);
    const auto cipher = aesEncrypt(Bytes(inputSize, 'a'), key);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), outputSize);
  }
}

TEST(CipherTest, AesBlocksAreEncipheredIndependently) {
  const std::string key(16, 'k');
  const auto one = aesEncrypt(Bytes(16, 'a'), key);
  const auto two = aesEncrypt(Bytes(32, 'a'), key);
  ASSERT_TRUE(one && two);
  // The short input's enciphered block equals the long input's second block, so a block does not
  // depend on the blocks before it.
  EXPECT_TRUE(std::equal(one->begin(), one->begin() + 16, two->begin() + 16));
}

TEST(CipherTest, AesRefusesAKeyOfTheWrongLength) {
  const auto result = aesEncrypt(Bytes(4, 'a'), std::string(15, 'k'));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), L"aes key was not 16 bytes long");
}

TEST(CipherTest, RsaEnciphersInBlocksOfTheModulusSize) {
  const auto keys = TestSupport::generateKeyPair();
  // Up to 244 input bytes fit one 256-byte block; 245 need two.
  for (const auto& [inputSize, outputSize] : {std::pair{16u, 256u}, {0u, 256u}, {244u, 256u}, {245u, 512u}}) {
    SCOPED_TRACE(inputSize);
    const auto cipher = rsaEncrypt(Bytes(inputSize, 1), keys.publicPem, false);
    ASSERT_TRUE(cipher) << std::string(cipher.error().begin(), cipher.error().end());
    EXPECT_EQ(cipher->size(), outputSize);
  }
  // With true the key is read as private: the private PEM succeeds here, while createRsa below
  // refuses the public PEM under the same flag.
  EXPECT_TRUE(rsaEncrypt(Bytes(16, 1), keys.privatePem, true));
}

TEST(CipherTest, RsaWithoutAKeyFails) {
  const auto result = rsaEncrypt(Bytes(16, 1), "no key here", false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), L"Failed to create RSA");
  EXPECT_EQ(createRsa(TestSupport::generateKeyPair().publicPem, true).error(), L"Failed to create RSA");
}

TEST(CipherTest, RandomBytesHaveTheRequestedCount) {
  const auto bytes = generateRandomBytes(16);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 16u);
  // Two separate draws of 16 bytes are expected to differ.
  EXPECT_NE(*bytes, *generateRandomBytes(16));
}
