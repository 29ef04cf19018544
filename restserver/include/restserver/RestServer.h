#pragma once

#include <pplx/pplxtasks.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/RackLayoutReader.h"
#include "controller/IKelvoController.h"

namespace Ondara::LibRestServer {

namespace Impl {
class RestServer;
}

/// How the server runs the calls that wait (the tilt query), and what it admits from its clients.
struct RestServerSettings {
  /// Threads of the server's own for them, beside the HTTP listener's.
  std::size_t blockingCallThreads = 4;
  /// Calls queued beyond the busy threads; further ones are answered 503 at once.
  std::size_t maximumQueuedBlockingCalls = 64;
  /// The largest body of a PUT "/set_layout"; a larger one is answered 413 before it is read, or as
  /// soon as a chunked one passes the limit. By default the layout reader's own limit, so that a
  /// body admitted here is never refused there for its length: the reader counts characters, and
  /// no text has more characters than bytes in any encoding the body may declare.
  std::uint64_t maximumLayoutBytes = LibKelvoController::maximumLayoutLength;
  /// The largest body of any other request (a scan request is a few hundred bytes).
  std::uint64_t maximumBodyBytes = 16 * 1024;
  /// The time a request has to arrive whole, from when its connection starts waiting for it; then
  /// the connection is closed.
  std::chrono::milliseconds requestDeadline{30000};
  /// The time a client may take nothing of a reply being written; then the connection is closed.
  /// It runs from each write, not over the whole reply: a client that keeps reading gets a reply
  /// of any size. A client that does not read meanwhile counts as waiting, and may lose its
  /// connection to a newcomer.
  std::chrono::milliseconds replyDeadline{30000};
  /// Connections held open at once. A new one beyond closes the connection that has waited
  /// longest for its client; each costs the process three file handles.
  std::size_t maximumConnections = 256;
};

/// The instrument's REST API over HTTP with JSON bodies, under the base path
/// "/kelvo_controller/v1.0" of the address given.
class RestServer {
 public:
  /// `address` is "http://" + ip + ":" + port, UTF-8; the server listens on that address only.
  /// The facade is borrowed and must outlive the server. `htmlFiles` are the static pages (absolute
  /// paths). Nothing is opened yet; throws the URI library's exception for an address it cannot
  /// parse.
  RestServer(LibKelvoController::IKelvoController& controller, const std::string& address,
             std::vector<std::wstring> htmlFiles, RestServerSettings settings = {});
  /// Closes the listener if still open and waits for the calls still running.
  ~RestServer();
  RestServer(const RestServer&) = delete;
  RestServer& operator=(const RestServer&) = delete;

  /// Starts listening; a failure (for example an address in use) is raised when the task is waited on.
  pplx::task<void> open();
  /// Stops listening; the task completes once every request call still running has returned, so
  /// that the caller may then release what the facade uses.
  pplx::task<void> close();

 private:
  std::unique_ptr<Impl::RestServer> impl;
};

}  // namespace Ondara::LibRestServer
