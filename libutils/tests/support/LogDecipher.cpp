/*
 * Test helpers for encrypted log files: they make an RSA key pair as PEM text, then read a file
 * whose first 256 bytes hold an RSA-wrapped AES-128 key and whose rest is 16-byte AES-ECB blocks.
 * decipherLogFile unwraps the key, decrypts block by block and cuts the stream into segments
 * wherever a line feed is followed by padding.
 */
#include "LogDecipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace Ondara::LibUtils::TestSupport {

namespace {

std::string pemOf(EVP_PKEY* key, bool isPrivate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  const int done = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                             : PEM_write_bio_PUBKEY(bio.get(), key);
  if (done != 1) throw std::runtime_error("PEM write failed");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's memory, so it is copied into the string before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::vector<unsigned char> unwrapKey(const std::vector<unsigned char>& header, const std::string& privatePem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
  EVP_PKEY_decrypt_init(context.get());
  EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
  // The buffer takes the header's size, which an RSA plaintext never exceeds; length is then cut
  // to what decryption produced.
  std::vector<unsigned char> plain(header.size());
  std::size_t length = plain.size();
  if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, header.data(), header.size()) != 1) {
    throw std::runtime_error("key unwrap failed");
  }
  plain.resize(length);
  return plain;
}

std::string decryptBlock(const unsigned char* block, const std::vector<unsigned char>& key) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_DecryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  // Padding is off because each call decrypts one raw 16-byte block; segment padding is stripped
  // by decipherLogFile instead, and out has room for the 16 bytes.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  unsigned char out[32];
  int length = 0;
  EVP_DecryptUpdate(context.get(), out, &length, block, 16);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
}

// A segment ends where a line feed is followed by p bytes of value p up to a block boundary.
bool endsSegment(const std::string& text) {
  const auto padding = static_cast<unsigned char>(text.back());
  // The last byte gives the padding count, only 1 to 16 counts, and a line feed must precede it. A
  // line feed and three bytes of value 3 match; a line feed then 0x03 0x02 does not.
  if (padding < 1 || padding > 16 || text.size() < padding + 1u) return false;
  for (std::size_t i = text.size() - padding; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) != padding) return false;
  }
  return text[text.size() - padding - 1] == '\n';
}

}  // namespace

KeyPair generateKeyPair() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!key) throw std::runtime_error("RSA key generation failed");
  return {pemOf(key.get(), false), pemOf(key.get(), true)};
}

std::string readFile(const boost::filesystem::path& file) {
  std::ifstream stream(file.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

DecipheredLog decipherLogFile(const boost::filesystem::path& file, const std::string& privatePem) {
  const std::string bytes = readFile(file);
  constexpr std::size_t headerSize = 256;
  // 256 bytes is one RSA-2048 ciphertext, the size generateKeyPair's keys produce; a missing file
  // reads as empty and fails here too.
  if (bytes.size() < headerSize || (bytes.size() - headerSize) % 16 != 0) throw std::runtime_error("bad file size");
  DecipheredLog result;
  result.header.assign(bytes.begin(), bytes.begin() + headerSize);
  const auto key = unwrapKey(result.header, privatePem);
  if (key.size() != 16) throw std::runtime_error("unwrapped key is not 16 bytes");
  std::string segment;
  for (std::size_t offset = headerSize; offset < bytes.size(); offset += 16) {
    // A segment may span several blocks, so decrypted blocks accumulate until the padding rule
    // matches.
    segment += decryptBlock(reinterpret_cast<const unsigned char*>(bytes.data() + offset), key);
    if (endsSegment(segment)) {
      // Only the padding bytes are dropped; the line feed stays in the plain text.
      segment.resize(segment.size() - static_cast<unsigned char>(segment.back()));
      result.plainText += segment;
      segment.clear();
    }
  }
  // Blocks left after the last matching segment mean the file ended mid-segment.
  if (!segment.empty()) throw std::runtime_error("unterminated segment");
  return result;
}

}  // namespace Ondara::LibUtils::TestSupport
