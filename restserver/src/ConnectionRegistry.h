#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Ondara::LibRestServer {

class HttpConnection;

/// The connections the listener holds open, at most a fixed number. A connection that waits for its
/// client (for a request to arrive, to take its reply, or to go after its last reply) may be closed
/// to make room for a new one, the one that has waited longest first: a crowd of clients that
/// connect and never finish their requests, or never read their replies, then cannot keep the
/// others out. A connection whose request is with its handler is never closed for room. Used on
/// the listener's threads, under its lock.
class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(std::size_t capacity);

  /// True when one more connection fits, after taking out (and closing) the one that has waited
  /// longest if need be; false when every connection has a request with its handler.
  [[nodiscard]] bool makeRoom();
  void add(const std::shared_ptr<HttpConnection>& connection);
  /// Forgets the connection (it closed); the listener may take a new one.
  void remove(const HttpConnection& connection);
  /// The connection waits for its client from now on; it goes to the end of the waiting order.
  void waiting(const HttpConnection& connection);
  /// The connection's request is with its handler.
  void busy(const HttpConnection& connection);
  /// Closes every connection.
  void closeAll();

 private:
  struct Entry {
    std::shared_ptr<HttpConnection> connection;
    // Its place in waitingOrder; the order's end while it does not wait.
    std::list<const HttpConnection*>::iterator waitingAt;
  };

  void stopWaiting(Entry& entry);

  const std::size_t capacity;
  std::mutex mutex;
  std::unordered_map<const HttpConnection*, Entry> connections;
  // Those waiting for their clients, the longest-waiting first.
  std::list<const HttpConnection*> waitingOrder;
};

}  // namespace Ondara::LibRestServer
