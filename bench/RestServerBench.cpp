// The REST server under load on loopback.
//
// InstrumentStatePolling: many clients (each a thread with one keep-alive connection) poll
// GET /instrument_state for a fixed time; requests per second, median and 99th percentile latency,
// and the requests that failed or got no answer. The duration comes from the environment variable
// KELVO_BENCH_SECONDS (10 when unset).
//
// TiffDownload: the six channel pictures of one chamber fetched one after the other as TIFF, against
// the same bytes copied over a plain loopback socket (the floor for the transport).
//
// SharedTiffDownloads: several clients (each a thread with one keep-alive connection) fetch the same
// channel picture (11 MiB as TIFF) over and over for the same time as the polling; downloads per
// second and the process's peak memory meanwhile. StalledTiffClients: many clients ask for that
// picture and take nothing of it; the process's peak memory until every reply has begun. The
// clients keep none of what they read, so the memory is the server's.
#include <benchmark/benchmark.h>
#include <imageprocessing/ImageFiles.h>
#include <poll.h>

#include <algorithm>
#include <array>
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
#include <fstream>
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
  /// Reads the body and keeps none of it.
  std::size_t readExactly(std::size_t length, boost::system::error_code& error) {
    const std::size_t buffered = std::min(length, buffer.size());
    buffer.consume(buffered);
    for (std::size_t left = length - buffered; left > 0 && !error;) {
      left -= asio::read(socket, asio::buffer(scratch.data(), std::min(left, scratch.size())), error);
    }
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
  std::array<char, 65536> scratch{};
};

double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0.0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

std::chrono::seconds benchDuration() {
  const char* secondsText = std::getenv("KELVO_BENCH_SECONDS");
  return std::chrono::seconds(secondsText != nullptr ? std::atoi(secondsText) : 10);
}

/// A figure of the process's memory from /proc/self/status ("VmRSS:", "VmHWM:"), in MiB.
double memoryMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + field.size()) / 1024.0;
  }
  return 0.0;
}

/// Starts the process's peak memory afresh from what it holds now.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void InstrumentStatePolling(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const auto duration = benchDuration();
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

/// One channel picture of 2400 x 2400 pixels, 11 MiB as TIFF (a chamber of 16 x 12 mm).
std::shared_ptr<const ChannelImages> largeChannelImage() {
  auto images = std::make_shared<ChannelImages>();
  cv::Mat mat(2400, 2400, CV_32FC1);
  cv::randu(mat, 0.0, 1.0);
  images->emplace(ChannelIndex{0}, ImageProcessing::Image(mat));
  return images;
}

const std::string largeImageTarget = "/kelvo_controller/v1.0/scan/image/A1?channel_id=0";

void SharedTiffDownloads(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const auto duration = benchDuration();
  InstantController controller;
  controller.images = largeChannelImage();
  Server server(controller);
  for (auto _ : state) {
    std::atomic<long> downloads{0};
    std::atomic<long> failures{0};
    std::atomic<std::uint64_t> bytes{0};
    const double before = memoryMiB("VmRSS:");
    resetPeakMemory();
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto end = start + duration;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        try {
          Connection connection(server.port);
          while (Clock::now() < end) {
            std::size_t body = 0;
            if (connection.get(largeImageTarget, body) != 200) {
              ++failures;
              return;
            }
            ++downloads;
            bytes += body;
          }
        } catch (const std::exception&) {
          ++failures;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // Until the last download that began in time has ended.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["downloads"] = static_cast<double>(downloads.load());
    state.counters["downloads_per_s"] = static_cast<double>(downloads.load()) / seconds;
    state.counters["MiB_per_s"] = static_cast<double>(bytes.load()) / (1024.0 * 1024.0) / seconds;
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_rss_MiB"] = memoryMiB("VmHWM:");
    state.counters["failed"] = static_cast<double>(failures.load());
  }
}
BENCHMARK(SharedTiffDownloads)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void StalledTiffClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  InstantController controller;
  controller.images = largeChannelImage();
  Server server(controller);
  for (auto _ : state) {
    const double before = memoryMiB("VmRSS:");
    resetPeakMemory();
    const auto start = Clock::now();
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> sockets;
    const std::string request = "GET " + largeImageTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int c = 0; c < clients; ++c) {
      sockets.emplace_back(io);
      sockets.back().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port));
      asio::write(sockets.back(), asio::buffer(request + request + request));
    }
    long started = 0;
    for (auto& socket : sockets) {
      pollfd descriptor{socket.native_handle(), POLLIN, 0};
      started += ::poll(&descriptor, 1, 60000) == 1 ? 1 : 0;
    }
    state.counters["all_started_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_rss_MiB"] = memoryMiB("VmHWM:");
    state.counters["rss_after_MiB"] = memoryMiB("VmRSS:");
    state.counters["not_started"] = static_cast<double>(clients - started);
  }
}
BENCHMARK(StalledTiffClients)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
