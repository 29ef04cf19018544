/*
 * Drives the YModem sender and receiver over a real port, with a scripted peer playing the board.
 * Helpers build the blocks the board would send or expect: start byte, block number, its
 * complement, zero-padded data and a CRC-16/XMODEM. Transfer runs the YModem call on its own
 * thread, so the test can answer each step through the peer. A send goes: wait for C, header block
 * 0, ACK and C, data blocks, EOT, NAK, EOT again, ACK and C, an empty block 0, then the final ACK.
 * Other tests queue a whole exchange up front to show that bytes arriving together are kept.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/crc.hpp>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "ExpectedText.h"
#include "PortTestSupport.h"
#include "ScriptedPeer.h"
#include "hal/YModem.h"

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TestSupport::errorOf;
using TestSupport::ScriptedPeer;

// Protocol control bytes; C is the receiver's request for CRC mode.
constexpr std::uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, C = 'C';
using TestSupport::timeoutText;

Bytes block(std::uint8_t start, std::uint8_t number, Bytes data) {
  // SOH blocks carry 128 data bytes and any other start byte 1024, zero-padded. One byte under STX
  // gives 3 + 1024 + 2 = 1029 bytes.
  data.resize(start == SOH ? 128 : 1024, 0x00);
  boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc;  // CRC-16/XMODEM
  crc.process_bytes(data.data(), data.size());
  // Built at its final size: growing a three-byte vector by insert trips a false -Warray-bounds in GCC 12.
  Bytes bytes(3 + data.size());
  bytes[0] = start;
  bytes[1] = number;
  // The complement lets the receiver check the number: block 2 gives 0xFD.
  bytes[2] = static_cast<std::uint8_t>(255 - number);
  std::copy(data.begin(), data.end(), bytes.begin() + 3);
  // CRC goes high byte first, after the padded data, so it covers the padding too.
  bytes.push_back(static_cast<std::uint8_t>(crc.checksum() >> 8));
  bytes.push_back(static_cast<std::uint8_t>(crc.checksum() & 0xFF));
  return bytes;
}

// Header block 0 holds the name, a NUL, then the size as decimal text. For example,
// "barcode_commands.txt" with "1025" fills a 133-byte SOH block.
Bytes header(const std::string& name, const std::string& sizeText) {
  Bytes data(name.begin(), name.end());
  data.push_back(0);
  data.insert(data.end(), sizeText.begin(), sizeText.end());
  return block(SOH, 0, data);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

Bytes content(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

/// A transfer running on a thread of its own while the test plays the board.
template <typename Result>
class Transfer {
 public:
  // The thread starts in the initializer, so result must stay declared before thread to exist when
  // run returns into it.
  explicit Transfer(std::function<Result()> run) : thread([this, run] { result = run(); }) {}
  // Joins if get was never called, e.g. after a failed assertion, since destroying a joinable
  // std::thread terminates.
  ~Transfer() {
    if (thread.joinable()) thread.join();
  }
  // Call at most once: it joins and moves the result out.
  Result get() {
    thread.join();
    return std::move(*result);
  }

 private:
  std::optional<Result> result;
  std::thread thread;
};

using Sending = Transfer<tl::expected<void, std::wstring>>;
using Receiving = Transfer<tl::expected<Bytes, std::wstring>>;

class YModemTest : public ::testing::Test {
 protected:
  // Declared before port, so the peer's path exists when the port opens and outlives the port.
  ScriptedPeer peer;
  // Every read here is answered: a generous time-out that the answer ends at once.
  std::unique_ptr<SerialPort> port = TestSupport::openPort(peer.path(), 10s);
  // Defaults, changed per test where a limit matters.
  YModemSettings settings;
};

// 1025 bytes make two STX blocks: 1024 bytes, then one byte padded with zeros.
TEST_F(YModemTest, SentFileIsHeaderDataBlocksAndClosing) {
  const Bytes file = content(1025);
  Sending sending([&] { return YModem(*port, settings).sendFile("barcode_commands.txt", file); });
  peer.send({C});
  EXPECT_EQ(peer.receive(133), header("barcode_commands.txt", "1025"));
  peer.send({ACK, C});
  EXPECT_EQ(peer.receive(1029), block(STX, 1, Bytes(file.begin(), file.begin() + 1024)));
  peer.send({ACK});
  const Bytes second = peer.receive(1029);
  EXPECT_EQ(second, block(STX, 2, Bytes{file.back()}));
  ASSERT_EQ(second.size(), 1029U);
  EXPECT_EQ(second[2], 0xFD);
  EXPECT_EQ(second[4], 0x00);  // one byte of data, then zeros
  peer.send({ACK});
  // The first EOT is answered with NAK, and the sender must send EOT again.
  EXPECT_EQ(peer.receive(1), Bytes{EOT});
  peer.send({NAK});
  EXPECT_EQ(peer.receive(1), Bytes{EOT});
  peer.send({ACK, C});
  EXPECT_EQ(peer.receive(133), block(SOH, 0, {}));
  peer.send({ACK});
  const auto sent = sending.get();
  EXPECT_TRUE(sent) << errorOf(sent).size();
}

// Size "0" in the header, and no data block between it and the EOTs.
TEST_F(YModemTest, EmptyFileSendsItsHeaderAndTheClosingOnly) {
  Sending sending([&] { return YModem(*port, settings).sendFile("empty", {}); });
  peer.send({C});
  EXPECT_EQ(peer.receive(133), header("empty", "0"));
  peer.send({ACK, C});
  EXPECT_EQ(peer.receive(1), Bytes{EOT});
  peer.send({NAK});
  EXPECT_EQ(peer.receive(1), Bytes{EOT});
  peer.send({ACK, C});
  EXPECT_EQ(peer.receive(133), block(SOH, 0, {}));
  peer.send({ACK});
  EXPECT_TRUE(sending.get());
}

// Waiting until the port has taken the answers in puts them all in its buffer before the sender
// reads. The sender must then not lose the ones that follow the first.
TEST_F(YModemTest, BytesArrivingTogetherAreKept) {
  // Every answer of the receiver is on the line before the sender reads the first one.
  peer.send({C, ACK, C, ACK, NAK, ACK, C, ACK});
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  // Ten bytes make one data block, so eight answers cover the whole exchange.
  EXPECT_TRUE(YModem(*port, settings).sendFile("f", content(10)));

  // And every block of a file before the receiver reads the header.
  const Bytes file = content(1000);
  // 1000 bytes fit one STX block, followed by the double EOT and the empty closing block.
  peer.send(join({header("barcode.txt", "1000"), block(STX, 1, file), Bytes{EOT}, Bytes{EOT}, block(SOH, 0, {})}));
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  const auto received = YModem(*port, settings).receiveFile("barcode.txt");
  ASSERT_TRUE(received) << errorOf(received).size();
  EXPECT_EQ(*received, file);
}

// 2100 bytes arrive as blocks of 1024, 1024 and 52. The last one is padded, and the receiver cuts
// it back to the announced size.
TEST_F(YModemTest, ReceiverAnswersEachStepOfTheProtocol) {
  const Bytes file = content(2100);
  Receiving receiving([&] { return YModem(*port, settings).receiveFile("barcode.txt"); });
  EXPECT_EQ(peer.receive(1), Bytes{C});
  peer.send(header("barcode.txt", "2100"));
  EXPECT_EQ(peer.receive(2), (Bytes{ACK, C}));
  peer.send(block(STX, 1, Bytes(file.begin(), file.begin() + 1024)));
  EXPECT_EQ(peer.receive(1), Bytes{ACK});
  // A block sent again is refused, and the expected one follows.
  peer.send(block(STX, 1, Bytes(file.begin(), file.begin() + 1024)));
  // Block 1 again while block 2 is expected is refused with NAK, without ending the transfer.
  EXPECT_EQ(peer.receive(1), Bytes{NAK});
  peer.send(block(STX, 2, Bytes(file.begin() + 1024, file.begin() + 2048)));
  EXPECT_EQ(peer.receive(1), Bytes{ACK});
  peer.send(block(STX, 3, Bytes(file.begin() + 2048, file.end())));
  EXPECT_EQ(peer.receive(1), Bytes{ACK});
  peer.send({EOT});
  // The receiver NAKs the first EOT and acknowledges only the repeated one.
  EXPECT_EQ(peer.receive(1), Bytes{NAK});
  peer.send({EOT});
  EXPECT_EQ(peer.receive(2), (Bytes{ACK, C}));
  peer.send(block(SOH, 0, {}));
  EXPECT_EQ(peer.receive(1), Bytes{ACK});
  const auto received = receiving.get();
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, file);
}

// 200 bytes in 128-byte SOH blocks: 128, then 72 padded to 128. The padding is dropped by the
// announced size.
TEST_F(YModemTest, ShortBlockIsShortAndItsCrcChecked) {
  const Bytes file = content(200);
  peer.send(join({header("barcode.txt", "200"), block(SOH, 1, Bytes(file.begin(), file.begin() + 128)),
                  block(SOH, 2, Bytes(file.begin() + 128, file.end())), Bytes{EOT}, Bytes{EOT}, block(SOH, 0, {})}));
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  const auto received = YModem(*port, settings).receiveFile("barcode.txt");
  ASSERT_TRUE(received) << errorOf(received).size();
  EXPECT_EQ(*received, file);

  Bytes spoiled = block(SOH, 1, Bytes(file.begin(), file.begin() + 128));
  // Flipping the CRC's low byte spoils the block without changing its length.
  spoiled.back() ^= 0xFF;
  peer.send(join({header("barcode.txt", "200"), spoiled}));
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  const auto refused = YModem(*port, settings).receiveFile("barcode.txt");
  EXPECT_EQ(errorOf(refused).rfind(L"Wrong CRC, aborting, Wrong checksum, computed one is ", 0), 0U);
  // The error text ends with ", then: ", eight characters, as the receiver appends what followed.
  EXPECT_EQ(errorOf(refused).substr(errorOf(refused).size() - 8), L", then: ");
  // Collects whatever answers arrive within 300 ms; the receiver's last one must be CAN.
  const Bytes answers = peer.receive(64, 300ms);
  EXPECT_EQ(answers.back(), CAN);
}

TEST_F(YModemTest, EndlessWrongBlocksEndWithCan) {
  // Three out-of-sequence blocks are tolerated before the receiver cancels.
  settings.maxUnexpectedBlocks = 3;
  Receiving receiving([&] { return YModem(*port, settings).receiveFile("barcode.txt"); });
  EXPECT_EQ(peer.receive(1), Bytes{C});
  peer.send(header("barcode.txt", "10"));
  EXPECT_EQ(peer.receive(2), (Bytes{ACK, C}));
  Bytes answer;
  // Block 5 while 1 is expected gets NAK until the limit. The bound of 10 ends the loop if CAN
  // never comes.
  for (int sent = 0; sent < 10; ++sent) {
    peer.send(block(STX, 5, content(10)));
    answer = peer.receive(1);
    if (answer != Bytes{NAK}) break;
  }
  EXPECT_EQ(answer, Bytes{CAN});
  EXPECT_EQ(errorOf(receiving.get()), L"Too many blocks out of sequence, aborting. Expected: 1, then: ");
}

TEST_F(YModemTest, TransferShorterThanAnnouncedIsAnError) {
  // Only one 1024-byte block follows a header announcing 2000.
  peer.send(
      join({header("barcode.txt", "2000"), block(STX, 1, content(1024)), Bytes{EOT}, Bytes{EOT}, block(SOH, 0, {})}));
  ASSERT_TRUE(peer.waitUntilTakenIn(*port));
  EXPECT_EQ(errorOf(YModem(*port, settings).receiveFile("barcode.txt")),
            L"The file is shorter than announced: 1024 bytes received, 2000 announced");
}

struct HeaderCase {
  std::string name;
  std::string sizeText;
  std::size_t expectedSize;  // or else the error
  std::wstring error;
};

TEST_F(YModemTest, HeaderNameAndSizeAreCheckedExactly) {
  // The size field ends at the first space, so "37 12345" gives 37 bytes of the block. Names
  // compare case-sensitively, and 2147483648 is one past the largest 32-bit signed value.
  const HeaderCase cases[] = {
      {"barcode.txt", "37 12345", 37, L""},
      {"barcode.txt", "0", 0, L""},
      {"Barcode.txt", "37", 0, L"Wrong filename, aborting. Received: Barcode.txt, expected: barcode.txt, then: "},
      {"barcode.txt", "abc", 0, L"Wrong file size, aborting. Received: abc, then: "},
      {"barcode.txt", "", 0, L"Wrong file size, aborting. Received: , then: "},
      {"barcode.txt", "2147483648", 0, L"Wrong file size, aborting. Received: 2147483648, then: "},
  };
  for (const HeaderCase& test : cases) {
    const Bytes file = content(1024);
    peer.send(join({header(test.name, test.sizeText), block(STX, 1, file), Bytes{EOT}, Bytes{EOT}, block(SOH, 0, {})}));
    ASSERT_TRUE(peer.waitUntilTakenIn(*port));
    const auto received = YModem(*port, settings).receiveFile("barcode.txt");
    if (test.error.empty()) {
      ASSERT_TRUE(received) << test.sizeText;
      EXPECT_EQ(*received, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(test.expectedSize)));
    } else {
      EXPECT_EQ(errorOf(received), test.error);
      // On a bad header the receiver has sent C and then CAN, so the rest of the script is never
      // read.
      EXPECT_EQ(peer.receive(2, 300ms), (Bytes{C, CAN}));
      // Let the rest of the script go by before the next case.
      (void)port->flush(50ms);
    }
    (void)peer.receive(4096, 50ms);
  }
}

TEST_F(YModemTest, NameAndSizeThatDoNotFitTheHeaderAreRefused) {
  // 126 name bytes, a NUL and "10" make 129, one more than the 128-byte header holds.
  Sending sending([&] { return YModem(*port, settings).sendFile(std::string(126, 'n'), content(10)); });
  peer.send({C});
  EXPECT_EQ(errorOf(sending.get()),
            L"Failed to send first payload: The file name and size do not fit in the header "
            L"block: " +
                std::wstring(126, L'n'));
}

TEST_F(YModemTest, HungUpLineGivesErrorTextsInBothDirections) {
  // With the peer gone, the sender fails while starting and the receiver while sending C.
  peer.hangUp();
  const auto sent = YModem(*port, settings).sendFile("f", content(3));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().rfind(L"Couldn't start YModem: ", 0), 0U);
  EXPECT_EQ(errorOf(YModem(*port, settings).receiveFile("f")), L"Couldn't send the CRC mode");
}

}  // namespace
}  // namespace Ondara::LibKelvoController
