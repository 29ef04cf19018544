/*
 * Wraps OpenSSL to draw random bytes, read RSA keys from PEM text and encipher byte buffers,
 * reporting failures as wide error text in a tl::expected. rsaEncrypt reads the key first and
 * hands it to rsaEncryptBlocks. That function splits the input into chunks of the key size minus
 * 11, the PKCS#1 v1.5 padding overhead, and writes one full key-size block per chunk. aesEncrypt
 * takes a 16-byte key and runs AES-128 in ECB mode with OpenSSL's default padding. The deleters
 * let unique_ptr free each OpenSSL object on every return path.
 */
#include "libutils/Cipher.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <gsl/gsl>

#include <algorithm>

namespace Ondara::LibUtils {

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

tl::unexpected<std::wstring> failure(const wchar_t* text) { return tl::make_unexpected(std::wstring(text)); }

// One PKCS#1 v1.5 block: public-key encryption, or the raw private-key operation (signature
// padding, no digest) when isPrivate.
bool encryptBlock(EVP_PKEY* key, bool isPrivate, const std::uint8_t* input, std::size_t length, std::uint8_t* output,
                  std::size_t outputSize) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context) return false;
  const int ready = isPrivate ? EVP_PKEY_sign_init(context.get()) : EVP_PKEY_encrypt_init(context.get());
  if (ready <= 0 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) return false;
  std::size_t written = outputSize;
  const int done = isPrivate ? EVP_PKEY_sign(context.get(), output, &written, input, length)
                             : EVP_PKEY_encrypt(context.get(), output, &written, input, length);
  // A result shorter than the key size counts as failure, so every output block fills exactly
  // outputSize bytes and the caller's block offsets stay aligned.
  return done > 0 && written == outputSize;
}

}  // namespace

void RsaKeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

tl::expected<Bytes, std::wstring> generateRandomBytes(std::size_t count) {
  Bytes bytes(count);
  if (RAND_bytes(bytes.data(), gsl::narrow<int>(count)) != 1) {
    return failure(L"Couldn't generate random bytes due to the PRNG not been seeded with enough randomness");
  }
  return bytes;
}

tl::expected<RsaKey, std::wstring> createRsa(std::string pem, bool isPrivate) {
  // The memory BIO reads the string in place; pem is this function's own copy and outlives the
  // BIO.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), gsl::narrow<int>(pem.size())));
  if (!bio) return failure(L"Failed to create key BIO");
  EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                            : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  RsaKey owned(key);
  // A key that parses but is not RSA, such as an EC key, is refused here and freed by owned.
  if (!owned || EVP_PKEY_get_base_id(owned.get()) != EVP_PKEY_RSA) return failure(L"Failed to create RSA");
  return owned;
}

tl::expected<Bytes, std::wstring> rsaEncrypt(const Bytes& bytes, const std::string& pem, bool isPrivate) {
  return createRsa(pem, isPrivate).and_then([&](RsaKey key) {
    return rsaEncryptBlocks(bytes, isPrivate, std::move(key));
  });
}

tl::expected<Bytes, std::wstring> rsaEncryptBlocks(const Bytes& bytes, bool isPrivate, RsaKey key) {
  const auto blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  if (blockSize <= 11) return failure(L"Failed to encrypt");
  const std::size_t chunk = blockSize - 11;
  // Always one block more than the whole chunks it holds. With a 256-byte key (chunk 245), 490
  // bytes give 490/245+1 = 3 blocks, the last carrying zero bytes of input, and an empty input
  // still yields one block.
  const std::size_t blocks = bytes.size() / chunk + 1;
  Bytes output(blockSize * blocks, 0);
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::size_t offset = i * chunk;
    // The subtraction cannot wrap: the last offset is (blocks-1)*chunk, a multiple of chunk that
    // does not exceed bytes.size().
    const std::size_t length = std::min(chunk, bytes.size() - offset);
    if (!encryptBlock(key.get(), isPrivate, bytes.data() + offset, length, output.data() + i * blockSize, blockSize)) {
      return failure(L"Failed to encrypt");
    }
  }
  return output;
}

tl::expected<Bytes, std::wstring> aesEncrypt(const Bytes& bytes, std::string key) {
  constexpr std::size_t block = 16;
  if (key.size() != block) return failure(L"aes key was not 16 bytes long");
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr,
                                     reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1) {
    return failure(L"Failed to init");
  }
  // Room for the input rounded up to whole blocks plus one block, for the padding block that a
  // multiple of 16 needs. For 20 bytes this is 32+16 = 48, resized to 32 once the final call
  // reports what it wrote.
  Bytes output((bytes.size() + block - 1) / block * block + block);
  std::size_t total = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += block) {
    const std::size_t length = std::min(block, bytes.size() - offset);
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), output.data() + offset, &written, bytes.data() + offset,
                          gsl::narrow<int>(length)) != 1) {
      return failure(L"Overlaped memory");
    }
    total += static_cast<std::size_t>(written);
  }
  int finalLength = 0;
  if (EVP_EncryptFinal_ex(context.get(), output.data() + total, &finalLength) != 1) {
    return failure(L"Failed to encrypt final");
  }
  output.resize(total + static_cast<std::size_t>(finalLength));
  return output;
}

}  // namespace Ondara::LibUtils
