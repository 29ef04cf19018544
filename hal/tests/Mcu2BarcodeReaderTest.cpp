/*
 * Tests of MCU2 barcode reading and barcode-scanner configuration against a simulated board, with
 * files moving as a Ymodem transfer in either direction. Each test builds a bench holding the
 * driver's control and the simulated board. It then queues a barcode or adds faults on the board,
 * and checks the text returned or the file the board received. The two case tables, transferCases
 * and unansweredStepCases, both go through checkTransferCase. That function builds a fresh bench
 * for each case, with that case's read time-out and write pause, so no fault or half-finished
 * transfer carries over to the next case.
 */
#include <gtest/gtest.h>

#include "Mcu2TestBench.h"
#include "hal/Mcu2HardwareControl.h"

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Sim::Fault;
using Sim::FaultRule;
using Sim::TransferFault;
using Sim::TransferPoint;
using FaultKind = Sim::TransferFault::Kind;
using TestSupport::ascii;
using TestSupport::errorOf;
using TestSupport::Mcu2TestBench;

using TestSupport::timeoutText;

// Step 7 is coprime to 26, so the letters repeat only every 26 bytes: i=0 gives 'A', 1 'H', 2 'O',
// 3 'V', 4 'C'. Same-sized files with shifted or repeated data then compare unequal.
std::string content(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + (i * 7) % 26);
  return text;
}

// Goes through unsigned char so a byte such as 0xE9 becomes L'\xE9' and not a sign-extended value.
// This matches the one-wide-char-per-byte text that readBarcode returns.
std::wstring wide(const std::string& text) {
  std::wstring result;
  for (const char c : text) result += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return result;
}

/// No test here waits for the board to give up a transfer that the driver left: the board waits
/// long, so that a driver slowed down by a loaded machine is not taken for one that left.
Sim::SimulatedMcu2BoardSettings patientBoard() {
  Sim::SimulatedMcu2BoardSettings settings;
  // Long enough that a slow driver is never given up on during a test.
  settings.transferIdleTimeout = 30s;
  return settings;
}

// Each TEST_F gets its own bench with fast driver settings and the patient board.
class Mcu2BarcodeReaderTest : public ::testing::Test {
 protected:
  Mcu2TestBench bench{TestSupport::fastMcu2Settings(), patientBoard()};
};

// The non-ASCII byte 0xE9 checks that each byte becomes exactly one wide char. Exactly one read
// command, with value 0x100, is sent for the whole barcode.
TEST_F(Mcu2BarcodeReaderTest, BarcodeIsReadEndToEnd) {
  bench.board->queueBarcode(std::string("AB\xE9", 3));
  const auto barcode = bench.control->readBarcode();
  ASSERT_TRUE(barcode) << ascii(barcode.error());
  EXPECT_EQ(*barcode, (std::wstring{L'A', L'B', wchar_t(0xE9)}));
  const auto commands = bench.commands(McuFunctionCode::read);
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_EQ(commands.front(), 0x100U);
  // The board is back to frames afterwards.
  EXPECT_TRUE(bench.control->getStatus());
}

// With nothing queued, the read fails with the scanner's text before any transfer starts.
TEST_F(Mcu2BarcodeReaderTest, NoBarcodeMeansNoTransfer) {
  EXPECT_EQ(errorOf(bench.control->readBarcode()), L"No barcode detected by barcode scanner");
  EXPECT_FALSE(bench.board->transferRunning());
}

// No fixture: the barcode time-out is shortened, and the read command 0x100 gets no reply, so the
// error is the prefix followed by the time-out text.
TEST(Mcu2BarcodeTimeoutTest, UnansweredBarcodeReadEndsWithItsTimeout) {
  auto settings = TestSupport::fastMcu2Settings();
  settings.barcodeTimeout = Mcu2TestBench::unansweredTimeout;
  Mcu2TestBench bench(settings);
  bench.board->addFault(FaultRule::on(McuFunctionCode::read, 0x100, Fault::noReply(), 0));
  EXPECT_EQ(errorOf(bench.control->readBarcode()), L"Reading a barcode: " + timeoutText);
}

// Sizes cover empty, one byte, both sides of 1024, several blocks and a large file. Each file is
// read back as a barcode and then written as the scanner configuration, which the board stores
// under barcode_commands.txt.
TEST(Mcu2BarcodeFileTest, FilesOfEverySizeGoBothWays) {
  // Nothing here waits for a time-out: generous ones on both sides keep a loaded machine from
  // ending a quarter-megabyte transfer halfway.
  Mcu2TestBench bench(TestSupport::fastMcu2Settings(), patientBoard());
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{1025},
                                 std::size_t{2100}, std::size_t{256 * 1024}}) {
    const std::string file = content(size);
    bench.board->queueBarcode(file);
    const auto barcode = bench.control->readBarcode();
    ASSERT_TRUE(barcode) << size << " " << ascii(barcode.error());
    EXPECT_EQ(*barcode, wide(file)) << size;

    const auto configured = bench.control->configureBarcodeScanner(file);
    ASSERT_TRUE(configured) << size << " " << ascii(configured.error());
    const auto received = bench.board->receivedFiles();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().name, "barcode_commands.txt");
    EXPECT_EQ(received.back().content, Bytes(file.begin(), file.end())) << size;
  }
}

// The board sends short blocks; the 300 bytes must still arrive whole and in order.
TEST_F(Mcu2BarcodeReaderTest, ShortBlocksFromTheBoardAreRead) {
  bench.board->addTransferFault(TransferFault::of(FaultKind::shortBlocks));
  const std::string file = content(300);
  bench.board->queueBarcode(file);
  const auto barcode = bench.control->readBarcode();
  ASSERT_TRUE(barcode) << ascii(barcode.error());
  EXPECT_EQ(*barcode, wide(file));
}

// Block 1 comes twice in a 2100-byte file; the driver refuses the duplicate and still assembles
// the exact file.
TEST_F(Mcu2BarcodeReaderTest, RepeatedBlockIsRefusedAndTheTransferGoesOn) {
  bench.board->addTransferFault(TransferFault::of(FaultKind::repeatBlock, 1));
  const std::string file = content(2100);
  bench.board->queueBarcode(file);
  const auto barcode = bench.control->readBarcode();
  ASSERT_TRUE(barcode) << ascii(barcode.error());
  EXPECT_EQ(*barcode, wide(file));
}

// The board answers write command 0x101 with reply 8. The expected text is the prefix directly
// followed by the reply's message, with no separator.
TEST_F(Mcu2BarcodeReaderTest, ConfigurationCommandFailureCarriesItsPrefix) {
  bench.board->addFault(FaultRule::on(McuFunctionCode::write, 0x101, Fault::reply(8), 0));
  EXPECT_EQ(errorOf(bench.control->configureBarcodeScanner("x")),
            L"Writting configuration to barcode scanner" + std::wstring(L"No success without message"));
}

// An empty configuration still sends exactly one file, and that file is empty.
TEST_F(Mcu2BarcodeReaderTest, EmptyConfigurationSendsAnEmptyFile) {
  ASSERT_TRUE(bench.control->configureBarcodeScanner(""));
  const auto received = bench.board->receivedFiles();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_TRUE(received.front().content.empty());
}

// After a transfer aborted for blocks out of sequence, getStatus must succeed: the failed read
// released the control's lock and returned the board to frames.
TEST_F(Mcu2BarcodeReaderTest, FailedTransferReleasesTheLock) {
  bench.board->addTransferFault(TransferFault::of(FaultKind::wrongBlockForever));
  bench.board->queueBarcode(content(10));
  EXPECT_EQ(errorOf(bench.control->readBarcode()), L"Too many blocks out of sequence, aborting. Expected: 1, then: ");
  EXPECT_TRUE(bench.control->getStatus());
}

// ---- Every error text of the transfer, produced by a board fault ------------------------------

enum class Direction { fromBoard, toBoard };

// One row of the tables: the board faults to add, the direction, and the error text expected; an
// empty error means success is expected.
struct TransferCase {
  const char* name;
  Direction direction;
  std::vector<TransferFault> faults;
  std::wstring error;
  bool prefixOnly = false;  // the text after it comes from the serial port
  // File size in bytes; 10 fits in a single data block.
  std::size_t size = 10;
  /// The driver's pause before each of its writes.
  std::chrono::milliseconds writePause{0};
  /// How long each of the driver's transfer reads waits (zero: the port's generous default).
  std::chrono::milliseconds readTimeout{0};
};

// The board hangs up at the given point of the transfer, by default at block 1.
TransferFault hangUpAt(TransferPoint point, std::size_t block = 1) {
  return TransferFault::at(FaultKind::hangUp, point, block);
}
// The board stops answering at the given point, leaving the driver's read to time out.
TransferFault silentAt(TransferPoint point, std::size_t block = 1) {
  return TransferFault::at(FaultKind::goSilent, point, block);
}
// The fault carries a byte, such as the frame the board starts with in place of the expected one.
TransferFault withByte(FaultKind kind, std::uint8_t byte) {
  TransferFault fault = TransferFault::of(kind);
  fault.byte = byte;
  return fault;
}
// The board sends its ACK and its C separately, gap apart.
TransferFault apart(std::chrono::milliseconds gap) {
  TransferFault fault = TransferFault::of(FaultKind::separateAckAndC);
  fault.gap = gap;
  return fault;
}
// The board announces count more bytes than it sends; for example 2048 sent with count 100 is
// announced as 2148.
TransferFault announcingMore(std::size_t count) {
  TransferFault fault = TransferFault::of(FaultKind::announceMore);
  fault.count = count;
  return fault;
}

// Expected text when the driver's packet read times out.
const std::wstring packetLost = L"Packet not received: " + timeoutText + L", then : ";

// One row per error text of the transfer, first for reading from the board and then for writing to
// it. Rows marked prefixOnly end in text that comes from the serial port, so only their start is
// compared.
std::vector<TransferCase> transferCases() {
  using D = Direction;
  return {
      // The board sends "barcode.txt".
      {"wrong name",
       D::fromBoard,
       {TransferFault::withText(FaultKind::wrongFileName, "barcode.TXT")},
       L"Wrong filename, aborting. Received: barcode.TXT, expected: barcode.txt, then: "},
      {"bad header crc",
       D::fromBoard,
       {TransferFault::of(FaultKind::badHeaderCrc)},
       L"Wrong CRC, aborting, Wrong checksum, computed one is ",
       true},
      {"bad size",
       D::fromBoard,
       {TransferFault::withText(FaultKind::sizeText, "ten")},
       L"Wrong file size, aborting. Received: ten, then: "},
      {"bad data crc",
       D::fromBoard,
       {TransferFault::of(FaultKind::badBlockCrc, 1)},
       L"stx checksum where not corresponding, then : "},
      {"bad short block crc",
       D::fromBoard,
       {TransferFault::of(FaultKind::shortBlocks), TransferFault::of(FaultKind::badBlockCrc, 1)},
       L"Wrong CRC, aborting, Wrong checksum, computed one is ",
       true},
      {"short file",
       D::fromBoard,
       {announcingMore(100)},
       L"The file is shorter than announced: 2048 bytes received, 2148 announced",
       false,
       2048},
      {"endless wrong blocks",
       D::fromBoard,
       {TransferFault::of(FaultKind::wrongBlockForever)},
       L"Too many blocks out of sequence, aborting. Expected: 1, then: "},
      {"bad closing block",
       D::fromBoard,
       {TransferFault::of(FaultKind::badClosingBlock)},
       L"Failed to closes Ymodem session: SOH frame is not well formated"},
      {"hang-up before C", D::fromBoard, {hangUpAt(TransferPoint::commandReply)}, L"Couldn't send the CRC mode"},
      {"hang-up before header ACK", D::fromBoard, {hangUpAt(TransferPoint::header)}, L"Could not send the ACK"},
      // The board hangs up in reply to the ACK, which the driver follows with the C at once: its
      // pause before that write is what lets the hang-up come between the two.
      {"hang-up before header C",
       D::fromBoard,
       {hangUpAt(TransferPoint::headerAck)},
       L"Could not send CRC",
       false,
       10,
       250ms},
      {"hang-up before block ACK", D::fromBoard, {hangUpAt(TransferPoint::dataBlock, 1)}, L"Could send the ACK"},
      {"hang-up before NAK",
       D::fromBoard,
       {TransferFault::of(FaultKind::repeatBlock, 1), hangUpAt(TransferPoint::dataBlock, 2)},
       L"Could send the NAK mode",
       false,
       2048},
      {"hang-up at end",
       D::fromBoard,
       {hangUpAt(TransferPoint::firstEot)},
       L"Failed to closes Ymodem session: Write failed: ",
       true},
      // The board receives "barcode_commands.txt".
      {"wrong start",
       D::toBoard,
       {withByte(FaultKind::startWith, 0x15)},
       L"Couldn't start YModem: Another frame than 67 has been received: 21"},
      {"header refused",
       D::toBoard,
       {TransferFault::of(FaultKind::nakHeader)},
       L"Failed to send first payload: Another frame than ack has been received: 21"},
      {"block refused",
       D::toBoard,
       {TransferFault::of(FaultKind::nakBlock, 1)},
       L"Didn't received Ack: Another frame than ack has been received: 21"},
      {"first EOT acknowledged",
       D::toBoard,
       {TransferFault::of(FaultKind::ackFirstEot)},
       L"Another frame than 21 has been received: 6"},
      {"hang-up before start", D::toBoard, {hangUpAt(TransferPoint::commandReply)}, L"Couldn't start YModem: ", true},
      {"hang-up before data", D::toBoard, {hangUpAt(TransferPoint::header)}, L"Failed to write payload: ", true},
      {"hang-up before EOT", D::toBoard, {hangUpAt(TransferPoint::dataBlock, 1)}, L"Couldn't end transmission: ", true},
      {"hang-up before second EOT",
       D::toBoard,
       {hangUpAt(TransferPoint::firstEot)},
       L"Couldn't end transmission: ",
       true},
      {"hang-up before closing block",
       D::toBoard,
       {hangUpAt(TransferPoint::secondEot)},
       L"Couldn't end transmission: ",
       true},
      {"ACK and C apart", D::toBoard, {apart(20ms)}, L""},
  };
}

// The steps that the board leaves unanswered. Where the unanswered read is the transfer's first,
// its time-out is short; where answered reads come before it, the same time-out applies to them,
// and it is long enough that a loaded machine cannot make them fail.
constexpr std::chrono::milliseconds firstReadTimeout{100};
// Used where answered reads precede the unanswered one, so those answered reads have time to
// succeed.
constexpr std::chrono::milliseconds laterReadTimeout{1000};

// Rows where the board leaves one step unanswered. Each row sets its own read time-out, so the
// expected time-out comes from the driver's Ymodem reads.
std::vector<TransferCase> unansweredStepCases() {
  using D = Direction;
  return {
      {"silent board",
       D::fromBoard,
       {silentAt(TransferPoint::commandReply)},
       packetLost,
       false,
       10,
       0ms,
       firstReadTimeout},
      // An empty file: no data block, so the reads before the unanswered one are all short.
      {"silent at the end",
       D::fromBoard,
       {silentAt(TransferPoint::firstEot)},
       L"Failed to closes Ymodem session: " + timeoutText,
       false,
       0,
       0ms,
       laterReadTimeout},
      {"no closing block",
       D::fromBoard,
       {TransferFault::of(FaultKind::noClosingBlock)},
       L"Failed to closes Ymodem session: Packet not received: " + timeoutText,
       false,
       0,
       0ms,
       laterReadTimeout},
      {"no start",
       D::toBoard,
       {TransferFault::of(FaultKind::noStart)},
       L"Couldn't start YModem: " + timeoutText,
       false,
       10,
       0ms,
       firstReadTimeout},
      {"no C after header",
       D::toBoard,
       {TransferFault::of(FaultKind::noCAfterHeader)},
       L"Failed to send first payload: " + timeoutText,
       false,
       10,
       0ms,
       laterReadTimeout},
      {"silent after block",
       D::toBoard,
       {silentAt(TransferPoint::dataBlock, 1)},
       timeoutText,
       false,
       10,
       0ms,
       laterReadTimeout},
  };
}

// Runs one row on a fresh bench and checks its error text in full, as a prefix, or as the success
// text.
void checkTransferCase(const TransferCase& test) {
  SCOPED_TRACE(test.name);
  auto settings = TestSupport::fastMcu2Settings();
  // Zero keeps the port's default read time-out.
  if (test.readTimeout.count() > 0) settings.ymodem.readTimeout = test.readTimeout;
  auto portSettings = TestSupport::fastPortSettings();
  // Only the hang-up-before-header-C row sets a pause: it lets the board's hang-up land between
  // the driver's ACK and C.
  portSettings.writePause = test.writePause;
  Mcu2TestBench bench(settings, patientBoard(), portSettings);
  for (const TransferFault& fault : test.faults) bench.board->addTransferFault(fault);
  const std::string file = content(test.size);
  std::wstring error;
  if (test.direction == Direction::fromBoard) {
    bench.board->queueBarcode(file);
    error = errorOf(bench.control->readBarcode());
  } else {
    error = errorOf(bench.control->configureBarcodeScanner(file));
  }
  if (test.error.empty()) {
    EXPECT_EQ(error, TestSupport::succeededText);
  } else if (test.prefixOnly) {
    // rfind at position 0 returns 0 only if error starts with the expected text.
    EXPECT_EQ(error.rfind(test.error, 0), 0U) << ascii(error);
  } else {
    EXPECT_EQ(error, test.error);
  }
  // A board left in the middle of a transfer would take the driver's last frames (its LEDs off)
  // for file data and answer none of them: it goes first, and those frames fail at once.
  bench.board.reset();
}

// Each row of transferCases produces its error text.
TEST(Mcu2TransferFaultTest, EachTransferErrorTextComesFromABoardFault) {
  for (const TransferCase& test : transferCases()) checkTransferCase(test);
}

// Each unanswered step ends with the time-out text expected for it.
TEST(Mcu2TransferFaultTest, EachUnansweredTransferStepEndsWithItsTimeout) {
  for (const TransferCase& test : unansweredStepCases()) checkTransferCase(test);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
