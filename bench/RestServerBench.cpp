// The REST server under load on loopback.
//
// InstrumentStatePolling: many clients (each a thread with one keep-alive connection) poll
// GET /instrument_state for a fixed time; requests per second, median and 99th percentile latency,
// and the requests that failed or got no answer. The duration comes from the environment variable
// KELVO_BENCH_SECONDS (10 when unset).
//
// TiffDownload: the six channel pictures of one chamber fetched one after the other as TIFF, against
// the same bytes copied over a plain loopback socket (the floor for the transport).
#include <benchmark/benchmark.h>
#include <imageprocessing/ImageFiles.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "restserver/RestServer.h"

namespace {

using namespace Ondara;
using namespace LibKelvoController;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

/// A facade that answers at once: the benchmark measures the server, not the instrument.
class InstantController : public IKelvoController {
 public:
  std::shared_ptr<const ChannelImages> images;

  tl::expected<void, std::wstring> startInitialization() override { return {}; }
  tl::expected<void, std::wstring> startScan(StartScanParameters) override { return {}; }
  tl::expected<InstrumentState, std::wstring> getState() override { return InstrumentState::Ready; }
  tl::expected<void, std::wstring> setLayout(RackLayout) override { return {}; }
  tl::expected<std::wstring, std::wstring> getSerialNumber() override { return L"SN"; }
  tl::expected<void, std::wstring> openTray() override { return {}; }
  tl::expected<void, std::wstring> closeTray() override { return {}; }
  tl::expected<std::vector<LedDescription>, std::wstring> getLeds() override { return {}; }
  tl::expected<ScanResult, std::wstring> getImages(std::wstring) override { return ScanResult(images); }
  tl::expected<std::array<std::wstring, 4>, std::wstring> getChipIds() override {
    return std::array<std::wstring, 4>{};
  }
  std::optional<std::wstring> error() override { return std::nullopt; }
  tl::expected<InclinometerData, std::wstring> measureTilt() override { return InclinometerData{}; }
};

std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

struct Server {
  explicit Server(IKelvoController& controller)
      : port(freePort()), rest(controller, "http://127.0.0.1:" + std::to_string(port), {}) {
    rest.open().wait();
  }
  ~Server() { rest.close().wait(); }
  std::uint16_t port;
  LibRestServer::RestServer rest;
};

/// One keep-alive connection: sends a GET and reads one reply (Content-Length or chunked body).
class Connection {
 public:
  explicit Connection(std::uint16_t port) : socket(io) {
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(asio::ip::tcp::no_delay(true));
  }

  /// The status, or 0 when the exchange failed; the body's size in `bodyBytes`.
  int get(const std::string& target, std::size_t& bodyBytes) {
    boost::system::error_code error;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(request), error);
    if (error) return 0;
    asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) return 0;
    std::istream head(&buffer);
    std::string line;
    std::getline(head, line);
    const int status = line.size() > 12 ? std::atoi(line.c_str() + 9) : 0;
    std::size_t length = 0;
    bool chunked = false;
    while (std::getline(head, line) && line != "\r") {
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.rfind("content-length:", 0) == 0) length = std::stoul(lower.substr(15));
      if (lower.rfind("transfer-encoding:", 0) == 0 && lower.find("chunked") != std::string::npos) chunked = true;
    }
    bodyBytes = chunked ? readChunked(error) : readExactly(length, error);
    return error ? 0 : status;
  }

 private:
  std::size_t readExactly(std::size_t length, boost::system::error_code& error) {
    if (buffer.size() < length) asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), error);
    buffer.consume(length);
    return length;
  }

  std::size_t readChunked(boost::system::error_code& error) {
    std::size_t total = 0;
    for (;;) {
      asio::read_until(socket, buffer, "\r\n", error);
      if (error) return total;
      std::istream in(&buffer);
      std::string sizeLine;
      std::getline(in, sizeLine);
      const std::size_t size = std::stoul(sizeLine, nullptr, 16);
      readExactly(size + 2, error);
      if (error || size == 0) return total;
      total += size;
    }
  }

  asio::io_context io;
  asio::ip::tcp::socket socket;
  asio::streambuf buffer;
};

double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0.0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

void InstrumentStatePolling(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const char* secondsText = std::getenv("KELVO_BENCH_SECONDS");
  const auto duration = std::chrono::seconds(secondsText != nullptr ? std::atoi(secondsText) : 10);
  InstantController controller;
  Server server(controller);
  const std::string target = "/kelvo_controller/v1.0/instrument_state";

  for (auto _ : state) {
    std::atomic<long> failures{0};
    std::vector<std::vector<double>> latencies(clients);
    std::vector<std::thread> threads;
    const auto end = Clock::now() + duration;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        try {
          auto connection = std::make_unique<Connection>(server.port);
          std::size_t bytes = 0;
          while (Clock::now() < end) {
            const auto start = Clock::now();
            const int status = connection->get(target, bytes);
            latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            if (status != 200) {
              ++failures;
              connection = std::make_unique<Connection>(server.port);
            }
          }
        } catch (const std::exception&) {
          ++failures;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    std::vector<double> all;
    for (const auto& perClient : latencies) all.insert(all.end(), perClient.begin(), perClient.end());
    const double seconds = std::chrono::duration<double>(duration).count();
    state.counters["requests"] = static_cast<double>(all.size());
    state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_us"] = percentile(all, 0.50);
    state.counters["p99_us"] = percentile(all, 0.99);
    state.counters["max_us"] = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
    state.counters["failed"] = static_cast<double>(failures.load());
  }
}
BENCHMARK(InstrumentStatePolling)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/// Six stitched chamber pictures of the given size, with noise so the TIFF does not shrink.
std::shared_ptr<const ChannelImages> chamberImages(int side) {
  auto images = std::make_shared<ChannelImages>();
  std::mt19937 random(7);
  std::uniform_real_distribution<float> pixel(0.0F, 1.0F);
  for (std::uint64_t channel = 0; channel < 6; ++channel) {
    cv::Mat mat(side, side, CV_32FC1);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) mat.at<float>(y, x) = pixel(random);
    }
    images->emplace(ChannelIndex{channel}, ImageProcessing::Image(mat));
  }
  return images;
}

void TiffDownload(benchmark::State& state) {
  InstantController controller;
  controller.images = chamberImages(static_cast<int>(state.range(0)));
  Server server(controller);
  Connection connection(server.port);
  std::size_t total = 0;
  for (auto _ : state) {
    for (int channel = 0; channel < 6; ++channel) {
      std::size_t bytes = 0;
      const int status =
          connection.get("/kelvo_controller/v1.0/scan/image/A1?channel_id=" + std::to_string(channel), bytes);
      if (status != 200) {
        state.SkipWithError("download failed");
        return;
      }
      total += bytes;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(TiffDownload)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The same six TIFF files as plain bytes over a loopback socket: the transport's floor.
void LoopbackCopy(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> files;
  const auto images = chamberImages(static_cast<int>(state.range(0)));
  for (const auto& [channel, image] : *images) {
    files.push_back(ImageProcessing::encodeTiff(image).value());
  }
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket peer = acceptor.accept();
  std::vector<std::uint8_t> received;
  std::size_t total = 0;
  for (auto _ : state) {
    for (const auto& file : files) {
      std::thread sender([&] { asio::write(peer, asio::buffer(file)); });
      received.resize(file.size());
      asio::read(client, asio::buffer(received));
      sender.join();
      total += file.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(LoopbackCopy)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The encoding alone, to tell it apart from the transport in TiffDownload.
void TiffEncoding(benchmark::State& state) {
  const auto images = chamberImages(static_cast<int>(state.range(0)));
  std::size_t total = 0;
  for (auto _ : state) {
    for (const auto& [channel, image] : *images) total += ImageProcessing::encodeTiff(image).value().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(TiffEncoding)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
