#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace Ondara::LibUtils {

using Bytes = std::vector<std::uint8_t>;

struct RsaKeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
using RsaKey = std::unique_ptr<EVP_PKEY, RsaKeyDeleter>;

[[nodiscard]] tl::expected<Bytes, std::wstring> generateRandomBytes(std::size_t count);

/// Reads an RSA private key (PEM) when isPrivate, otherwise a SubjectPublicKeyInfo public key.
[[nodiscard]] tl::expected<RsaKey, std::wstring> createRsa(std::string pem, bool isPrivate);

/// Enciphers with PKCS#1 v1.5 padding, block by block (modulus size - 11 bytes per block).
[[nodiscard]] tl::expected<Bytes, std::wstring> rsaEncrypt(const Bytes& bytes, const std::string& pem, bool isPrivate);
[[nodiscard]] tl::expected<Bytes, std::wstring> rsaEncryptBlocks(const Bytes& bytes, bool isPrivate, RsaKey key);

/// AES-128-ECB with PKCS#7 padding; the key must be 16 bytes long.
[[nodiscard]] tl::expected<Bytes, std::wstring> aesEncrypt(const Bytes& bytes, std::string key);

}  // namespace Ondara::LibUtils
