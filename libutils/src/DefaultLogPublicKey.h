#pragma once

#include <string>

namespace Ondara::LibUtils::Log {

/// The RSA public key (PEM, SubjectPublicKeyInfo) that wraps each run's log key. The build takes
/// it from a key file, so a deployment can bring its own key pair; the private half is never
/// part of the source tree.
extern const std::string defaultLogPublicKey;

}  // namespace Ondara::LibUtils::Log
