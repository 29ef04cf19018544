/*
 * Tracks the open connections by address and keeps a list in the order they began waiting. Each
 * entry stores its iterator into that list, so waiting() and busy() move it in constant time.
 * makeRoom evicts from the list's front, and connections are closed only after the mutex is
 * released.
 */
#include "ConnectionRegistry.h"

#include <vector>

#include "HttpConnection.h"

namespace Ondara::LibRestServer {

ConnectionRegistry::ConnectionRegistry(std::size_t capacity) : capacity(capacity) {}

bool ConnectionRegistry::makeRoom() {
  std::shared_ptr<HttpConnection> oldest;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (connections.size() < capacity) return true;
    // Every connection has a request with its handler, so none may be evicted and the newcomer is
    // refused.
    if (waitingOrder.empty()) return false;
    // Out of the count at once; it closes on its own strand.
    const auto found = connections.find(waitingOrder.front());
    stopWaiting(found->second);
    oldest = std::move(found->second.connection);
    connections.erase(found);
  }
  oldest->close();
  return true;
}

void ConnectionRegistry::add(const std::shared_ptr<HttpConnection>& connection) {
  const std::lock_guard<std::mutex> lock(mutex);
  // A new entry starts out not waiting; start() marks it waiting.
  connections.emplace(connection.get(), Entry{connection, waitingOrder.end()});
}

void ConnectionRegistry::remove(const HttpConnection& connection) {
  // The entry may hold the last owner of the connection: it goes after the lock is released.
  std::shared_ptr<HttpConnection> last;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = connections.find(&connection);
  if (found == connections.end()) return;
  stopWaiting(found->second);
  last = std::move(found->second.connection);
  connections.erase(found);
}

void ConnectionRegistry::waiting(const HttpConnection& connection) {
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = connections.find(&connection);
  if (found == connections.end()) return;
  stopWaiting(found->second);
  // Reinserting at the end restarts the wait: a connection that waits again goes behind all the
  // others.
  found->second.waitingAt = waitingOrder.insert(waitingOrder.end(), &connection);
}

void ConnectionRegistry::busy(const HttpConnection& connection) {
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = connections.find(&connection);
  if (found != connections.end()) stopWaiting(found->second);
}

void ConnectionRegistry::closeAll() {
  std::vector<std::shared_ptr<HttpConnection>> open;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : connections) open.push_back(entry.second.connection);
  }
  for (const auto& connection : open) connection->close();
}

void ConnectionRegistry::stopWaiting(Entry& entry) {
  // The end iterator marks an entry not in the list, so calling this twice does nothing more.
  if (entry.waitingAt == waitingOrder.end()) return;
  waitingOrder.erase(entry.waitingAt);
  entry.waitingAt = waitingOrder.end();
}

}  // namespace Ondara::LibRestServer
