/*
 * Defines the shared not-found reply, built once on first use.
 */
#include "ErrorReply.h"

namespace Ondara::LibRestServer {

const ErrorReply& notFoundReply() {
  static const ErrorReply reply{404, L"requested URI does not exist."};
  return reply;
}

}  // namespace Ondara::LibRestServer
