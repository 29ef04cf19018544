#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionRegistry.h"
#include "HttpConnection.h"
#include "libutils/CallGate.h"
#include "libutils/OwnedThread.h"

namespace Ondara::LibRestServer {

/// The server's HTTP/1.1 listener. It holds at most a fixed number of connections (see
/// ConnectionRegistry), reads every request whole within its deadline and its body limit, answers
/// OPTIONS, TRACE and paths outside the base path as the HTTP library's listener does, and hands
/// the rest to the handler as the HTTP library's request object (see HttpConnection). Its
/// connections run on a few threads of its own; a handler that answers at once runs there too,
/// so nothing that waits may run in a handler.
///
/// Nothing a client sends ends its threads: a connection's steps end that connection alone when
/// they throw (see HttpConnection), a failure to take a new connection leaves the others and the
/// acceptor as they were, and each thread catches and logs what still escapes its run of the I/O
/// context, then runs it again.
class HttpListener {
 public:
  /// `maximumConnections`: the connections held open at once.
  HttpListener(std::size_t maximumConnections, ListenerSettings settings);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  /// Listens on the host's address and port. Throws boost::system::system_error when the
  /// address cannot be had (for example a port in use).
  void open(const std::string& host, std::uint16_t port);
  /// Stops taking connections and closes those open, without waiting: handlers still running go on.
  void stop();
  /// Stops, then returns once the listener's threads have ended (and with them the handlers that
  /// ran there) and no reply made later can reach a connection. Closing again does nothing.
  void close();

 private:
  /// Runs the I/O context on a listener thread until it has no more work.
  void run();
  void accept();
  void admit(boost::asio::ip::tcp::socket socket);

  ListenerSettings settings;
  // Replies made on other threads pass it to reach their connections (see HttpConnection).
  std::shared_ptr<LibUtils::CallGate> replyGate = std::make_shared<LibUtils::CallGate>();
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning;
  // The acceptor's steps, and its closing, one at a time.
  boost::asio::strand<boost::asio::io_context::executor_type> acceptorStrand;
  boost::asio::ip::tcp::acceptor acceptor;
  // Waits before accepting again after a failed accept (handles exhausted, for example).
  boost::asio::steady_timer acceptPause;
  // After io: the connections it holds use the context's services.
  ConnectionRegistry registry;
  // Set by stop(), which is called on its owner's thread.
  bool stopped = false;
  // Last, so the threads start once everything they use exists.
  std::vector<LibUtils::OwnedThread> threads;
};

}  // namespace Ondara::LibRestServer
