#pragma once

#include <boost/log/sinks/text_file_backend.hpp>

#include <functional>
#include <string>

namespace Ondara::LibUtils::Log {

/// Text-file backend that writes each run's AES key, wrapped with an RSA public key, at the head
/// of every file, and then every formatted line (plus a line feed) enciphered on its own with
/// AES-128-ECB and PKCS#7 padding.
class LogCiphererSink : public boost::log::sinks::text_file_backend {
 public:
  using TimeRotation = std::function<bool()>;

  /// Throws std::runtime_error("Couldn't generate and write AES key: ...") when the key cannot be
  /// drawn or wrapped.
  LogCiphererSink(const boost::filesystem::path& fileNamePattern, TimeRotation rotation, std::string publicKeyPem);

  /// Throws std::runtime_error("Couldn't cypher the log data: ...") when the line cannot be enciphered.
  void consume(const boost::log::record_view& record, const std::string& formattedLine);

 private:
  void writeKeyHeader(std::ostream& file) const;

  std::string publicKeyPem;
  std::string aesKey;
  std::string wrappedKey;
};

}  // namespace Ondara::LibUtils::Log
