#include "HttpListener.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <exception>
#include <memory>

#include "HttpLibraryWarmUp.h"
#include "Responses.h"
#include "libutils/Log.h"
#include "libutils/Text.h"

namespace Ondara::LibRestServer {

namespace asio = boost::asio;
namespace Log = LibUtils::Log;
using asio::ip::tcp;

namespace {

/// One thread answers thousands of requests a second. The handlers of several may wait at once:
/// facade calls take turns (a command may hold the facade while its transition talks to a
/// board) and a chamber's picture takes a while to encode; meanwhile the other threads go on
/// reading requests, refusing those beyond their bounds and answering what needs no facade.
constexpr std::size_t listenerThreads = 16;

void logUnhandled(const std::wstring& where, const std::exception_ptr& failure) {
  Log::log(L"REST: Unhandled exception " + where + L" : " +
               loggedClientText(LibUtils::exceptionText(failure, L"Unknown exception")),
           Log::error, Log::general);
}

}  // namespace

HttpListener::HttpListener(std::size_t maximumConnections, ListenerSettings settings)
    : settings(std::move(settings)),
      keepRunning(asio::make_work_guard(io)),
      acceptorStrand(asio::make_strand(io)),
      acceptor(acceptorStrand),
      acceptPause(acceptorStrand),
      registry(maximumConnections) {}

HttpListener::~HttpListener() { close(); }

void HttpListener::open(const std::string& host, std::uint16_t port) {
  tcp::resolver resolver(io);
  const tcp::endpoint endpoint = resolver.resolve(host, std::to_string(port))->endpoint();
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  accept();
  // The threads make requests and replies of the HTTP library.
  warmUpHttpLibrary();
  for (std::size_t i = 0; i < listenerThreads; ++i) {
    threads.emplace_back([this](const LibUtils::StopToken&) { run(); });
  }
}

void HttpListener::stop() {
  if (threads.empty() || stopped) return;
  stopped = true;
  asio::post(acceptorStrand, [this] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    acceptPause.cancel();
    registry.closeAll();
  });
}

void HttpListener::close() {
  if (threads.empty()) return;
  stop();
  // The context runs until the steps that closing cut short have all returned.
  keepRunning.reset();
  threads.clear();
  // A reply that comes later finds the gate closed and its connection's context idle for good.
  replyGate->close();
}

void HttpListener::run() {
  // An exception that leaves run() leaves the context as it was: the thread may run it again, and
  // the other threads go on meanwhile. The steps of the connections catch their own (see
  // HttpConnection): this is the last guard, for a failure of that guard itself or of the
  // acceptor's and the closing's steps; a thread that ended here would end the process.
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      logUnhandled(L"on a listener thread", std::current_exception());
    }
  }
}

void HttpListener::accept() {
  // Each connection on a strand of its own.
  acceptor.async_accept(asio::make_strand(io), [this](const boost::system::error_code& error, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!error) {
      try {
        admit(std::move(socket));
      } catch (...) {
        // The newcomer goes; the acceptor takes the next one.
        logUnhandled(L"on taking a connection", std::current_exception());
      }
      return accept();
    }
    acceptPause.expires_after(std::chrono::milliseconds(50));
    acceptPause.async_wait([this](const boost::system::error_code& cancelled) {
      if (!cancelled && acceptor.is_open()) accept();
    });
  });
}

void HttpListener::admit(tcp::socket socket) {
  // With every connection's request with its handler there is no room: the newcomer is closed.
  if (!registry.makeRoom()) return;
  auto connection = std::make_shared<HttpConnection>(std::move(socket), settings, registry, replyGate);
  registry.add(connection);
  connection->start();
}

}  // namespace Ondara::LibRestServer
