#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/comm/call_end_filter.h"
#include "app/comm/com_port_map.h"
#include "app/comm/modem_link.h"
#include "app/comm/serial_link.h"
#include "app/comm/tcp_link.h"
#include "app/comm/testing/fake_modem.h"
#include "app/comm/testing/pty_pair.h"
#include "app/comm/testing/wait_until.h"
#include "app/core/ini_file.h"
#include "app/core/testing/temp_home.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

using testkit::FakeModem;
using testkit::PtyPair;
using testkit::WaitUntil;

// Everything a link delivered, in order.
struct Collector {
  explicit Collector(TRegisterLink& link) {
    QObject::connect(&link, &TRegisterLink::BytesReceived,
                     [this](const QByteArray& b) { bytes += b.toStdString(); ++batches; });
    QObject::connect(&link, &TRegisterLink::Connected, [this] { ++connected; });
    QObject::connect(&link, &TRegisterLink::ConnectionStarted,
                     [this] { starts.push_back(bytes.size()); });
    QObject::connect(&link, &TRegisterLink::DialFailed,
                     [this](const QString& r) { failures.push_back(r); });
    QObject::connect(&link, &TRegisterLink::Lost,
                     [this](const QString& s) { lost.push_back(s); });
  }
  std::string bytes;
  int batches = 0;
  int connected = 0;
  std::vector<size_t> starts;  // where in `bytes` each new connection began
  std::vector<QString> failures;
  std::vector<QString> lost;
};

// Short guard, redial and retry times: the fake modem answers on this
// thread, which waits while a link hangs up.
TModemTimeouts Quick() {
  TModemTimeouts t;
  t.GuardMs = 50;
  t.RedialMs = 50;
  t.RetryMs = 50;
  return t;
}

// How many of this process's open files are `path` (also once the device
// is gone, when the system marks them "(deleted)").
int OpenHandlesOn(const QString& path) {
  int n = 0;
  for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System)) {
    const QString target = fd.symLinkTarget();
    if (target == path || target.startsWith(path + u' ')) ++n;
  }
  return n;
}

TEST(SerialLink, BytesInOrderAndAckBackOnTheSamePort) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TSerialLink link(pty.SlavePath(), 9600);
  Collector got(link);
  link.Open();
  ASSERT_TRUE(link.IsOpen());

  std::string sent;
  for (int i = 0; i < 256; ++i) sent += static_cast<char>(i);  // every byte value, raw
  ASSERT_TRUE(pty.Write(sent));
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= sent.size(); }));
  EXPECT_EQ(got.bytes, sent);

  link.Send(QByteArray(1, '\x06'));
  EXPECT_EQ(pty.Read(1), std::string(1, '\x06'));

  // Closed, nothing is sent; opened again, bytes flow again.
  link.Close();
  EXPECT_FALSE(link.IsOpen());
  link.Send(QByteArray("x"));
  link.Open();
  ASSERT_TRUE(pty.Write("again"));
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= sent.size() + 5; }));
  EXPECT_EQ(got.bytes.substr(sent.size()), "again");
  EXPECT_EQ(pty.Read(1, 100), "");
  EXPECT_TRUE(got.starts.empty());  // one peer: no connection ever starts anew
}

TEST(SerialLink, MissingDeviceRaisesAndStaysClosed) {
  TSerialLink link(QStringLiteral("/dev/nonexistent-vantrel-port"), 9600);
  EXPECT_THROW(link.Open(), classlib::Exception);
  EXPECT_FALSE(link.IsOpen());
}

TEST(SerialLink, BytesKeepComingWhileTheOwningThreadIsBusy) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TSerialLink link(pty.SlavePath(), 19200);
  Collector got(link);
  link.Open();
  // More than the terminal's own buffer holds, written while this thread
  // processes no events: only a reader on its own thread keeps up.
  std::string sent;
  for (int i = 0; i < 64 * 1024; ++i) sent += static_cast<char>('A' + i % 26);
  ASSERT_TRUE(pty.Write(sent, 20000));
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= sent.size(); }, 20000));
  EXPECT_EQ(got.bytes, sent);
}

// A vanished device keeps reporting an error until it is closed; the link
// must close it (not spin on it) and keep what it sent.
TEST(SerialLink, DeviceThatGoesAwayIsClosedKeepingWhatItSent) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TSerialLink link(pty.SlavePath(), 9600);
  Collector got(link);
  const int ownHandles = OpenHandlesOn(pty.SlavePath());
  link.Open();
  ASSERT_TRUE(pty.Write("abc"));
  ASSERT_TRUE(WaitUntil([&] { return got.bytes == "abc"; }));
  EXPECT_EQ(OpenHandlesOn(pty.SlavePath()), ownHandles + 1);
  pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return OpenHandlesOn(pty.SlavePath()) == ownHandles; }));
  link.Send(QByteArray("x"));
  link.Close();
  EXPECT_EQ(got.bytes, "abc");
}

TEST(ComPortMap, DevicesAndAvailability) {
  testkit::TempHome home;
  TIniFile ini(home.File(QStringLiteral("Vantrel.Ini")));
  PtyPair a, b;
  ASSERT_TRUE(a.Valid() && b.Valid());
  for (int n = 1; n <= 8; ++n)
    ini.WriteString("Ports", "COM" + std::to_string(n), "/dev/nonexistent-vantrel-" + std::to_string(n));
  ini.WriteString("Ports", "COM3", a.SlavePath().toStdString());
  ini.WriteString("Ports", "com7", b.SlavePath().toStdString());

  EXPECT_EQ(ComPortDevice(ini, 3), a.SlavePath());
  EXPECT_EQ(ComPortDevice(ini, 7), b.SlavePath());
  EXPECT_EQ(ComPortDevice(ini, 9), QStringLiteral("/dev/ttyS8"));
  EXPECT_EQ(ComPortDevice(TIniFile(home.File(QStringLiteral("none.ini"))), 1),
            QStringLiteral("/dev/ttyS0"));
  int probes = 0;
  static int* counter;
  counter = &probes;
  EXPECT_EQ(AvailableComPorts(ini, 8, [] { ++*counter; }), (std::vector<int>{3, 7}));
  EXPECT_EQ(probes, 8);
}

TEST(ComPortMap, LinkKindFollowsTheMachineRow) {
  testkit::TempHome home;
  TIniFile ini(home.File(QStringLiteral("Vantrel.Ini")));
  ini.WriteString("Modems", "Office Modem", "/dev/ttyACM0");
  struct Case {
    int commType;
    bool serial, modem, tcp;
  } cases[] = {{ctDirect, true, false, false},
               {ctDialUp, false, true, false},
               {ctTCP, false, false, true}};
  for (const Case& c : cases) {
    TMachineRow row;
    row.CommType = c.commType;
    row.ModemName = QStringLiteral("office modem");
    auto link = MakeRegisterLink(row, ini);
    EXPECT_EQ(dynamic_cast<TSerialLink*>(link.get()) != nullptr, c.serial) << c.commType;
    EXPECT_EQ(dynamic_cast<TModemLink*>(link.get()) != nullptr, c.modem) << c.commType;
    EXPECT_EQ(dynamic_cast<TTcpLink*>(link.get()) != nullptr, c.tcp) << c.commType;
  }
  EXPECT_EQ(ModemDevice(ini, QStringLiteral("Office Modem")), QStringLiteral("/dev/ttyACM0"));
  EXPECT_EQ(ModemDevice(ini, QStringLiteral("Other")), QString());
  ASSERT_EQ(InstalledModems(ini).size(), 1u);
  EXPECT_EQ(InstalledModems(ini)[0].first, QStringLiteral("Office Modem"));
}

TEST(ModemLink, DialableNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"+1 (555) 123-4567", "15551234567"},
      {"9,555.0100", "9,5550100"},
      {"*70w555/0100#", "*70W5550100#"},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(DialableNumber(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(ModemLink, DialsThenPassesDataAndHangsUp) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  FakeModem modem(pty);
  modem.DataAfterConnect = "\nRECEIPT 1\r\n";  // the register's own LF survives
  TModemLink link(pty.SlavePath(), 9600, QStringLiteral("555-0100"), Quick());
  Collector got(link);
  link.Open();
  EXPECT_TRUE(link.IsDialing());
  EXPECT_FALSE(link.IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return got.connected == 1; }));
  EXPECT_TRUE(link.IsOpen());
  EXPECT_TRUE(modem.Saw("ATZ"));
  EXPECT_TRUE(modem.Saw("ATDT5550100"));
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= 12; }));
  EXPECT_EQ(got.bytes, "\nRECEIPT 1\r\n");

  ASSERT_TRUE(pty.Write("more"));
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= 16; }));
  link.Send(QByteArray(1, '\x06'));
  ASSERT_TRUE(WaitUntil([&] { return modem.Received().find('\x06') != std::string::npos; }));

  link.Close();
  EXPECT_FALSE(link.IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return modem.Saw("ATH"); }));
}

TEST(ModemLink, FailedDialReportsAndCloses) {
  for (const char* result : {"BUSY", "NO CARRIER"}) {
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    FakeModem modem(pty);
    modem.DialResult = result;
    TModemLink link(pty.SlavePath(), 9600, QStringLiteral("5550100"));
    Collector got(link);
    link.Open();
    ASSERT_TRUE(WaitUntil([&] { return !got.failures.empty(); })) << result;
    EXPECT_EQ(got.failures[0], QString::fromLatin1(result));
    EXPECT_FALSE(link.IsDialing());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(got.connected, 0);
  }
}

TEST(ModemLink, CloseWhileDialingCancelsTheCall) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  FakeModem modem(pty);
  modem.DialResult = "";  // the call is still ringing
  TModemLink link(pty.SlavePath(), 9600, QStringLiteral("5550100"));
  Collector got(link);
  link.Open();
  ASSERT_TRUE(WaitUntil([&] { return modem.Saw("ATDT"); }));
  link.Close();
  EXPECT_FALSE(link.IsDialing());
  ASSERT_TRUE(WaitUntil([&] { return modem.Saw("ATH"); }));
  // A late CONNECT from the modem opens nothing.
  ASSERT_TRUE(pty.Write("\r\nCONNECT 9600\r\nlate"));
  testkit::ProcessEventsFor(100);
  EXPECT_EQ(got.connected, 0);
  EXPECT_EQ(got.bytes, "");
  EXPECT_FALSE(link.IsOpen());
}

TEST(ModemLink, SilentModemFailsTheDial) {
  PtyPair pty;  // nothing answers on the other end
  ASSERT_TRUE(pty.Valid());
  TModemLink link(pty.SlavePath(), 9600, QStringLiteral("5550100"), TModemTimeouts{50, 50});
  Collector got(link);
  link.Open();
  ASSERT_TRUE(WaitUntil([&] { return !got.failures.empty(); }));
  EXPECT_EQ(got.failures[0], QStringLiteral("The modem did not answer."));
  EXPECT_FALSE(link.IsDialing());
  EXPECT_NE(pty.Read(4).find("ATZ"), std::string::npos);
}

TEST(ModemLink, ModemThatGoesAwayIsClosedAndFailsADial) {
  for (const bool online : {true, false}) {
    PtyPair pty;
    ASSERT_TRUE(pty.Valid());
    FakeModem modem(pty);
    modem.DialResult = online ? "CONNECT 9600" : "";  // offline: still ringing
    modem.DataAfterConnect = "hello";
    // Far longer than the waits below: a failure must not wait for a timeout.
    TModemLink link(pty.SlavePath(), 9600, QStringLiteral("5550100"), TModemTimeouts{60000, 60000});
    Collector got(link);
    const int ownHandles = OpenHandlesOn(pty.SlavePath());
    link.Open();
    if (online) ASSERT_TRUE(WaitUntil([&] { return got.bytes == "hello"; }));
    else ASSERT_TRUE(WaitUntil([&] { return modem.Saw("ATDT"); }));
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return OpenHandlesOn(pty.SlavePath()) == ownHandles; })) << online;
    if (!online) {
      ASSERT_TRUE(WaitUntil([&] { return !got.failures.empty(); }));
      EXPECT_FALSE(link.IsDialing());
    }
    link.Send(QByteArray("x"));
    link.Close();
    EXPECT_EQ(got.bytes, online ? "hello" : "") << online;
    EXPECT_EQ(got.failures.size(), online ? 0u : 1u) << online;
  }
}

// The bytes of a connected call, in the pieces they were read in: what is
// data and where the call ended.
TEST(CallEndFilter, ResultCodesOnLinesOfTheirOwnAreTakenOut) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string data;  // including what Release() hands out at the end
    bool ended;
    std::string rest;  // bytes of the last read left after the end
  } cases[] = {
      {"plain data", {"SALE 1.00\r\n", "TOTAL\r\n"}, "SALE 1.00\r\nTOTAL\r\n", false, ""},
      {"end after a whole line", {"TOTAL\r\n\r\nNO CARRIER\r\n"}, "TOTAL\r\n", true, "\n"},
      {"end cuts a line", {"HAL", "F\r\nNO CARRIER\r\nATZ"}, "HALF\r", true, "\nATZ"},
      {"code split over reads", {"A\r\n\r\nNO C", "ARR", "IER\r"}, "A\r\n", true, ""},
      {"ring between lines", {"A\r\n\r\nRING\r\nB\r\n"}, "A\r\nB\r\n", false, ""},
      {"code words inside a line", {"NO CARRIER FEE\r\nRINGS\r\nXNO CARRIER\r\n"},
       "NO CARRIER FEE\r\nRINGS\r\nXNO CARRIER\r\n", false, ""},
      {"blank lines wait, then go out", {"A\r\n\r\n\r\n", "N", "EXT\r\n"}, "A\r\n\r\n\r\nNEXT\r\n",
       false, ""},
      {"held bytes released", {"A\r\n\r\nNO"}, "A\r\n\r\nNO", false, ""},
      {"LF-only register", {"A\n\nNO CARRIER\n"}, "A\n", true, ""},
      {"right behind CONNECT", {"\nNO CARRIER\r\n"}, "", true, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCallEndFilter filter;
    filter.Start(/*skipLF=*/true);
    QByteArray data;
    std::string rest;
    for (const std::string& r : c.reads) {
      ASSERT_FALSE(filter.CallEnded());
      const qsizetype used = filter.Take(r.data(), static_cast<qsizetype>(r.size()), data);
      rest = r.substr(static_cast<size_t>(used));
    }
    if (!filter.CallEnded()) data.append(filter.Release());
    EXPECT_EQ(data.toStdString(), c.data);
    EXPECT_EQ(filter.CallEnded(), c.ended);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(ModemLink, DroppedCallIsDialedAgainWithTheCodesKeptOut) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  FakeModem modem(pty);
  modem.DataAfterConnect = "RECEIPT 1\r\n";
  TModemLink link(pty.SlavePath(), 9600, QStringLiteral("5550100"), Quick());
  Collector got(link);
  link.Open();
  ASSERT_TRUE(WaitUntil([&] { return got.bytes == "RECEIPT 1\r\n"; }));
  ASSERT_TRUE(pty.Write("\r\nRING\r\nHAL"));
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() > 11; }));
  ASSERT_TRUE(pty.Write("F\r\nNO CARRIER\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return !got.lost.empty(); }));
  EXPECT_EQ(got.lost[0], QStringLiteral("Call lost, dialing again"));
  EXPECT_EQ(got.bytes, "RECEIPT 1\r\nHALF\r");
  EXPECT_TRUE(link.IsDialing());

  modem.DataAfterConnect = "RECEIPT 2\r\n";
  ASSERT_TRUE(WaitUntil([&] { return got.connected == 2; }));
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(modem.Count("ATDT"), 2);
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= 27; }));
  EXPECT_EQ(got.bytes, "RECEIPT 1\r\nHALF\rRECEIPT 2\r\n");

  // Hanging up a call escapes to command mode before ATH.
  link.Close();
  ASSERT_TRUE(WaitUntil([&] { return modem.Saw("ATH"); }));
  const auto& cmds = modem.Commands();
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[cmds.size() - 2], "+++");
  EXPECT_EQ(cmds.back(), "ATH");
  EXPECT_TRUE(got.failures.empty());
}

// Without a number the modem answers calls: after one ends the link waits
// for the next CONNECT instead of taking the modem's words as data.
TEST(ModemLink, AnsweringModemWaitsForTheNextCall) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TModemLink link(pty.SlavePath(), 9600, QString(), Quick());
  Collector got(link);
  link.Open();
  EXPECT_TRUE(link.IsOpen());
  ASSERT_TRUE(pty.Write("CALL 1\r\n\r\nNO CARRIER\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return !got.lost.empty(); }));
  EXPECT_EQ(got.lost[0], QStringLiteral("Call ended, waiting for the next call"));
  EXPECT_TRUE(link.IsWaiting());
  ASSERT_TRUE(pty.Write("\r\nRING\r\n\r\nCONNECT 9600\r\nCALL 2\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return got.connected == 1 && got.bytes.size() >= 16; }));
  EXPECT_EQ(got.bytes, "CALL 1\r\nCALL 2\r\n");
  EXPECT_TRUE(link.IsOpen());
}

// The modem's reply to the last call's ATH, still in the input when the
// device is opened again, must not pass for the answer to this ATZ.
TEST(ModemLink, StaleReplyDoesNotAnswerTheReset) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  FakeModem modem(pty);
  modem.AnswerResetAtOnce = false;
  ASSERT_TRUE(pty.Write("\r\nOK\r\n"));
  ASSERT_TRUE(pty.WaitQueuedForSlave());
  TModemLink link(pty.SlavePath(), 9600, QStringLiteral("5550100"), Quick());
  Collector got(link);
  link.Open();
  ASSERT_TRUE(WaitUntil([&] { return modem.Saw("ATZ"); }));
  testkit::ProcessEventsFor(200);
  EXPECT_FALSE(modem.Saw("ATDT"));
  modem.AnswerReset();
  ASSERT_TRUE(WaitUntil([&] { return got.connected == 1; }));
}

TEST(ModemLink, DeviceThatWontOpenRaises) {
  TModemLink link(QString(), 9600, QStringLiteral("5550100"));
  EXPECT_THROW(link.Open(), classlib::Exception);
  EXPECT_FALSE(link.IsDialing());
}

std::unique_ptr<QTcpSocket> ConnectTo(int port) {
  auto s = std::make_unique<QTcpSocket>();
  s->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!s->waitForConnected(5000)) return nullptr;
  return s;
}

TEST(TcpLink, OneConnectionAtATimeAndAcceptsAgainAfterDisconnect) {
  TTcpLink link(0);
  Collector got(link);
  link.Open();
  ASSERT_GT(link.ServerPort(), 0);

  auto first = ConnectTo(link.ServerPort());
  ASSERT_TRUE(first);
  first->write("one\x10\x04\x01");
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= 6; }));
  link.Send(QByteArray(1, '\x06'));
  ASSERT_TRUE(WaitUntil([&] { return first->bytesAvailable() > 0; }));
  EXPECT_EQ(first->readAll(), QByteArray(1, '\x06'));

  // A second register waits while the first is connected.
  auto second = ConnectTo(link.ServerPort());
  ASSERT_TRUE(second);
  second->write("two");
  second->flush();
  testkit::ProcessEventsFor(100);
  EXPECT_EQ(got.bytes, "one\x10\x04\x01");

  first->write("end");
  first->disconnectFromHost();
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= 12; }));
  EXPECT_EQ(got.bytes, "one\x10\x04\x01" "endtwo");

  second->disconnectFromHost();
  auto third = ConnectTo(link.ServerPort());
  ASSERT_TRUE(third);
  third->write("three");
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= 17; }));
  EXPECT_EQ(got.bytes.substr(12), "three");
  EXPECT_EQ(got.starts, (std::vector<size_t>{0, 9, 12}));
  link.Close();
}

TEST(TcpLink, CloseDropsTheCurrentAndEveryWaitingConnection) {
  TTcpLink link(0);
  Collector got(link);
  link.Open();
  const int port = link.ServerPort();
  auto current = ConnectTo(port);
  ASSERT_TRUE(current);
  current->write("a");
  ASSERT_TRUE(WaitUntil([&] { return got.bytes == "a"; }));
  // Registers that connect meanwhile wait in the listener's queue.
  std::vector<std::unique_ptr<QTcpSocket>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(ConnectTo(port));
    ASSERT_TRUE(waiting.back());
  }
  testkit::ProcessEventsFor(100);

  link.Close();
  // Nothing stays connected to a closed link, and nothing a closed link
  // had queued is taken on afterwards.
  for (auto& s : waiting) s->write("late");
  ASSERT_TRUE(WaitUntil([&] {
    if (current->state() != QAbstractSocket::UnconnectedState) return false;
    for (auto& s : waiting)
      if (s->state() != QAbstractSocket::UnconnectedState) return false;
    return true;
  }, 5000));
  testkit::ProcessEventsFor(50);
  EXPECT_EQ(got.bytes, "a");
  EXPECT_FALSE(link.IsOpen());
}

TEST(TcpLink, AnAnswerGoesToTheRegisterThatAskedNeverToTheNext) {
  TTcpLink link(0);
  link.Open();
  const int port = link.ServerPort();
  std::unique_ptr<QTcpSocket> asked = ConnectTo(port);
  std::unique_ptr<QTcpSocket> next;
  ASSERT_TRUE(asked);
  std::string got;
  QObject::connect(&link, &TRegisterLink::BytesReceived, [&](const QByteArray& b) {
    if (got.empty() && b.startsWith("ask")) {
      // While this thread is busy the register that asked leaves and the
      // next one is taken on and talks (the pause only gives the reader
      // time; the checks below hold however long it takes).
      asked->disconnectFromHost();
      next = ConnectTo(port);
      if (next) {
        next->write("next\x10\x04\x01");
        next->waitForBytesWritten(5000);
      }
      QThread::msleep(300);
    }
    got += b.toStdString();
    // The answer of a register's status request, as the interpreter sends it.
    for (char c : b)
      if (c == '\x10') link.Send(QByteArray(b.startsWith("ask") ? "A" : "N"));
  });
  asked->write("ask\x10\x04\x01");
  ASSERT_TRUE(WaitUntil([&] { return got.size() >= 13; }));
  ASSERT_TRUE(next);
  EXPECT_EQ(got, "ask\x10\x04\x01" "next\x10\x04\x01");
  ASSERT_TRUE(WaitUntil([&] { return next->bytesAvailable() > 0; }));
  testkit::ProcessEventsFor(50);
  EXPECT_EQ(next->readAll(), "N");
  link.Close();
}

TEST(TcpLink, TakenPortRaises) {
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress::Any, 0));
  TTcpLink link(other.serverPort());
  EXPECT_THROW(link.Open(), classlib::Exception);
  EXPECT_FALSE(link.IsOpen());
}

TEST(TcpLink, PortOutsideTheRangeRaisesInsteadOfListeningElsewhere) {
  for (int port : {-1, 65536, 65536 + 9100}) {
    TTcpLink link(port);
    EXPECT_THROW(link.Open(), classlib::Exception) << port;
    EXPECT_FALSE(link.IsOpen()) << port;
  }
}

// A plain socket connected to the link's port on loopback, or -1: a register
// whose every byte and close the test decides.
int RawConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// A register that asks for its status and then closes its sending side still
// reads: it gets an answer for every request it sent, then the close.
TEST(TcpLink, RegisterThatHalfClosesGetsEveryAnswer) {
  TTcpLink link(0);
  link.Open();
  QObject::connect(&link, &TRegisterLink::BytesReceived, [&](const QByteArray& b) {
    for (char c : b)
      if (c == '\x10') link.Send(QByteArray(1, '\x06'));  // as the interpreter answers
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int fd = RawConnect(link.ServerPort());
    ASSERT_GE(fd, 0);
    const std::string requests = "\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04";
    ASSERT_EQ(::write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    std::string answers;
    bool closed = false;
    const bool done = WaitUntil([&] {
      char buf[64];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) answers.append(buf, static_cast<size_t>(n));
      closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      return closed;
    });
    ::close(fd);
    EXPECT_TRUE(done);
    EXPECT_EQ(answers, std::string(4, '\x06'));
  }
  link.Close();
}

TEST(TcpLink, OneMegabyteBurstArrivesWhole) {
  TTcpLink link(0);
  Collector got(link);
  link.Open();
  auto client = ConnectTo(link.ServerPort());
  ASSERT_TRUE(client);
  std::string sent;
  sent.reserve(1 << 20);
  for (int i = 0; i < (1 << 20); ++i) sent += static_cast<char>(i * 7 + i / 251);
  client->write(sent.data(), static_cast<qint64>(sent.size()));
  ASSERT_TRUE(WaitUntil([&] { return got.bytes.size() >= sent.size(); }, 20000));
  EXPECT_EQ(got.bytes, sent);
  link.Close();
}


// A register (or a print server flushing after an outage) sends receipts on
// back-to-back connections while the window's thread is slow with each one:
// every byte is delivered, also a receipt that comes long after the burst.
TEST(TcpLink, BytesArrivingDuringADeliveryAreDeliveredWithoutAnotherArrival) {
  TTcpLink link(0);
  Collector got(link);
  QObject::connect(&link, &TRegisterLink::BytesReceived,
                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  link.Open();
  const int port = link.ServerPort();
  auto sendOnce = [port](const std::string& text) {
    const int fd = RawConnect(port);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return ok;
  };
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "RECEIPT " + std::to_string(i) + "\n";
  expected += "LATE\n";
  std::thread registers([&] {
    // Paced so that connections keep arriving while earlier ones are handled.
    for (int i = 0; i < 30; ++i) {
      sendOnce("RECEIPT " + std::to_string(i) + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sendOnce("LATE\n");
  });
  const bool all = WaitUntil([&] { return got.bytes.size() >= expected.size(); }, 60000);
  registers.join();
  ASSERT_TRUE(all) << got.bytes.size() << " of " << expected.size() << " bytes";
  EXPECT_EQ(got.bytes, expected);
  link.Close();
}

}  // namespace
}  // namespace vantrel
