#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace Ondara::LibUtils::TestSupport {

struct KeyPair {
  std::string publicPem;
  std::string privatePem;
};

/// A fresh 2048-bit RSA key pair.
KeyPair generateKeyPair();

struct DecipheredLog {
  std::vector<unsigned char> header;  // the wrapped key as stored
  std::string plainText;              // every record's line with its line feed, padding removed
};

/// Unwraps the file's AES key with the private key and deciphers every record segment.
DecipheredLog decipherLogFile(const boost::filesystem::path& file, const std::string& privatePem);

std::string readFile(const boost::filesystem::path& file);

}  // namespace Ondara::LibUtils::TestSupport
