/*
 * Enciphers log files. At construction it draws a 16-byte AES key, keeps it, and wraps it with the
 * RSA public key by PKCS#1 v1.5 public-key encryption. Each time the backend opens a file, the
 * open handler writes the wrapped key first. consume then appends each formatted line, with a line
 * feed, enciphered on its own with that AES key before the base backend writes it.
 */
#include "LogCiphererSink.h"

#include "libutils/Cipher.h"
#include "libutils/Text.h"

#include <boost/log/keywords/auto_flush.hpp>
#include <boost/log/keywords/auto_newline_mode.hpp>
#include <boost/log/keywords/enable_final_rotation.hpp>
#include <boost/log/keywords/file_name.hpp>
#include <boost/log/keywords/open_mode.hpp>
#include <boost/log/keywords/time_based_rotation.hpp>

#include <stdexcept>

namespace Ondara::LibUtils::Log {

namespace keywords = boost::log::keywords;
namespace sinks = boost::log::sinks;

LogCiphererSink::LogCiphererSink(const boost::filesystem::path& fileNamePattern, TimeRotation rotation,
                                 std::string publicKey)
    : sinks::text_file_backend(keywords::file_name = fileNamePattern,
                               keywords::open_mode = std::ios::out | std::ios::trunc | std::ios::binary,
                               keywords::time_based_rotation = std::move(rotation), keywords::auto_flush = true,
                               keywords::auto_newline_mode = sinks::disabled_auto_newline,
                               keywords::enable_final_rotation = true),
      publicKeyPem(std::move(publicKey)) {
  // aesKey is set only once the random bytes exist; passing false to rsaEncrypt selects public-key
  // encryption.
  const auto wrapped = generateRandomBytes(16).and_then([this](Bytes key) {
    aesKey.assign(key.begin(), key.end());
    return rsaEncrypt(key, publicKeyPem, false);
  });
  if (!wrapped) throw std::runtime_error("Couldn't generate and write AES key: " + toString(wrapped.error()));
  wrappedKey.assign(wrapped->begin(), wrapped->end());
  // Every file the backend opens, including each one after a rotation, starts with the same
  // wrapped key.
  set_open_handler([this](std::ostream& file) { writeKeyHeader(file); });
}

void LogCiphererSink::consume(const boost::log::record_view& record, const std::string& formattedLine) {
  Bytes line(formattedLine.begin(), formattedLine.end());
  line.push_back('\n');
  const auto cipherText = aesEncrypt(line, aesKey);
  if (!cipherText) throw std::runtime_error("Couldn't cypher the log data: " + toString(cipherText.error()));
  sinks::text_file_backend::consume(record, std::string(cipherText->begin(), cipherText->end()));
}

void LogCiphererSink::writeKeyHeader(std::ostream& file) const {
  file.write(wrappedKey.data(), static_cast<std::streamsize>(wrappedKey.size()));
}

}  // namespace Ondara::LibUtils::Log
