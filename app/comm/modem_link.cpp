#include "app/comm/modem_link.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include "app/comm/call_end_filter.h"

#include "app/comm/serial_link.h"
#include "app/core/code_page.h"
#include "app/core/ini_file.h"
#include "classlib/exceptions.h"

namespace vantrel {

QString DialableNumber(const QString& number) {
  QString out;
  for (QChar c : number) {
    const char16_t u = c.unicode();
    if ((u >= '0' && u <= '9') || u == '*' || u == '#' || u == ',' || u == '!' || u == '@')
      out += c;
    else if (u == 'W' || u == 'w' || u == 'P' || u == 'p' || u == 'T' || u == 't')
      out += c.toUpper();
  }
  return out;
}

std::vector<std::pair<QString, QString>> InstalledModems(const TIniFile& ini) {
  std::vector<std::pair<QString, QString>> modems;
  for (const auto& [name, device] : ini.ReadSectionValues("Modems"))
    modems.emplace_back(FromWindows1252(name), FromWindows1252(device));
  return modems;
}

QString ModemDevice(const TIniFile& ini, const QString& name) {
  if (name.isEmpty()) return {};
  return FromWindows1252(ini.ReadString("Modems", ToWindows1252(name), ""));
}

QString DialFailureText(const QString& reason) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"BUSY", "The line is busy."},
      {"NO CARRIER", "The call did not connect (no carrier)."},
      {"NO DIALTONE", "There is no dial tone: check the modem's phone line."},
      {"NO DIAL TONE", "There is no dial tone: check the modem's phone line."},
      {"NO ANSWER", "The number did not answer."},
      {"ERROR", "The modem refused the call (ERROR)."},
  };
  for (const auto& [code, text] : kTexts)
    if (reason == QLatin1String(code)) return QString::fromLatin1(text);
  return reason;
}

namespace {

// Final result codes of a dial that did not connect.
bool IsFailureResult(const QByteArray& line) {
  static const char* const kFailures[] = {"NO CARRIER", "BUSY",      "NO DIALTONE",
                                          "NO DIAL TONE", "NO ANSWER", "ERROR"};
  for (const char* f : kFailures)
    if (line == f) return true;
  return false;
}

// How long bytes that may begin a result code wait for the rest of it: a
// modem sends a code in one burst.
constexpr int kHoldMs = 200;

}  // namespace

// The modem conversation; lives on the link's I/O thread from its first
// open to the link's close.
class TModemLink::TDialer {
 public:
  TDialer(TModemLink* link, unsigned generation, QString device, int baud, QString number,
          TModemTimeouts timeouts)
      : link_(link),
        generation_(generation),
        number_(std::move(number)),
        timeouts_(timeouts),
        retry_(std::move(device), baud,
               [this](std::unique_ptr<QSerialPort> port) { DeviceBack(std::move(port)); },
               timeouts.RetryMs) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      Fail(state_ == dsReset ? QStringLiteral("The modem did not answer.")
                             : QStringLiteral("The call was not answered."));
    });
    hold_.setSingleShot(true);
    QObject::connect(&hold_, &QTimer::timeout, &hold_, [this] { Deliver(filter_.Release()); });
    redial_.setSingleShot(true);
    QObject::connect(&redial_, &QTimer::timeout, &redial_, [this] { StartDial(); });
  }

  // Takes the opened device and dials, or passes bytes through when there
  // is no number.
  void Start(std::unique_ptr<QSerialPort> port) {
    Attach(std::move(port));
    if (number_.isEmpty()) GoOnline(false);
    else StartDial();
  }

  void Write(const QByteArray& bytes) {
    if (state_ == dsOnline && port_->isOpen()) Send(bytes);
  }

  void Hangup() {
    timer_.stop();
    hold_.stop();
    redial_.stop();
    retry_.Stop();
    const TDialState was = state_;
    state_ = dsDone;
    if (!port_ || !port_->isOpen()) return;
    // Done first: a device lost during the waits below is closed here, once.
    QObject::disconnect(port_.get(), &QSerialPort::readyRead, nullptr, nullptr);
    if (was == dsOnline) {
      DeliverLast(port_->readAll());
      if (!filter_.CallEnded()) Escape();
    }
    // Any character stops a modem that is still dialling.
    if (was == dsReset || was == dsDialing) Send("\r");
    Send("ATH\r");
    port_->waitForBytesWritten(200);
    port_->setDataTerminalReady(false);
    port_->close();
  }

 private:
  enum TDialState { dsReset, dsDialing, dsOnline, dsRedial, dsAwaitCall, dsGone, dsDone };

  void Attach(std::unique_ptr<QSerialPort> port) {
    // A port replaced here is closed and is not the sender of the signal
    // being handled (the retry timer calls this).
    port_ = std::move(port);
    QObject::connect(port_.get(), &QSerialPort::readyRead, port_.get(), [this] { OnReadyRead(); });
    OnDeviceLost(port_.get(), [this] { OnLost(); });
  }

  void StartDial() {
    port_->setDataTerminalReady(true);  // refused by pseudo-terminals; harmless
    // A reply left from the last call ("OK" to its ATH) must not answer
    // this ATZ.
    port_->clear(QSerialPort::Input);
    port_->clearError();
    line_.clear();
    state_ = dsReset;
    Send("ATZ\r");
    timer_.start(timeouts_.ResetMs);
  }

  void Send(const QByteArray& bytes) {
    port_->write(bytes);
    lastWrite_.start();
  }

  void OnReadyRead() {
    const QByteArray data = port_->readAll();
    qsizetype i = 0;
    while (i < data.size()) {
      if (state_ == dsOnline) {
        i += TakeOnline(QByteArrayView(data).sliced(i));
        continue;
      }
      if (state_ == dsDone || state_ == dsGone) return;
      const char c = data[i++];
      if (c == '\r' || c == '\n') {
        const QByteArray line = line_.trimmed();
        line_.clear();
        if (!line.isEmpty()) OnLine(line, c);
      } else {
        line_ += c;
      }
    }
  }

  // Online bytes through the filter; answers how many it took (fewer when
  // the call ended).
  qsizetype TakeOnline(QByteArrayView bytes) {
    QByteArray data;
    const qsizetype used = filter_.Take(bytes.data(), bytes.size(), data);
    Deliver(data);
    if (filter_.CallEnded()) CallEnded();
    else if (filter_.Holding()) hold_.start(kHoldMs);
    else hold_.stop();
    return used;
  }

  void Deliver(const QByteArray& data) { link_->Received(data.constData(), data.size()); }

  // The last bytes of a call that is going: the data in them and whatever
  // the filter held back; a result code among them is dropped.
  void DeliverLast(const QByteArray& bytes) {
    hold_.stop();
    QByteArray data;
    filter_.Take(bytes.constData(), bytes.size(), data);
    data.append(filter_.Release());
    Deliver(data);
  }

  void OnLine(const QByteArray& line, char end) {
    if (state_ == dsReset) {
      if (line == "OK") {
        state_ = dsDialing;
        Send("ATDT" + number_.toLatin1() + '\r');
        timer_.start(timeouts_.ConnectMs);
      } else if (line == "ERROR") {
        Fail(QStringLiteral("The modem refused to reset."));
      }
    } else if (state_ == dsDialing || state_ == dsAwaitCall) {
      if (line.startsWith("CONNECT")) {
        timer_.stop();
        GoOnline(end == '\r');
      } else if (state_ == dsDialing && IsFailureResult(line)) {
        Fail(QString::fromLatin1(line));
      }
    }
  }

  void GoOnline(bool skipLF) {
    state_ = dsOnline;
    filter_.Start(skipLF);
    Tell([](TModemLink* link, unsigned g) { link->DialSucceeded(g); });
  }

  // The modem said NO CARRIER: the call is over and the modem is in command
  // mode again.
  void CallEnded() {
    hold_.stop();
    if (number_.isEmpty()) {
      state_ = dsAwaitCall;
      line_.clear();
      Lost(lsWaiting, QStringLiteral("Call ended, waiting for the next call"));
      return;
    }
    state_ = dsRedial;
    Lost(lsDialing, QStringLiteral("Call lost, dialing again"));
    redial_.start(timeouts_.RedialMs);
  }

  // The modem went away: what came online is kept; a dial fails; a call
  // connected (or awaited) is taken up again once the device is back.
  // Nothing is written to a device that is gone.
  void OnLost() {
    if (state_ == dsDone || state_ == dsGone) return;
    timer_.stop();
    hold_.stop();
    redial_.stop();
    const TDialState was = state_;
    state_ = dsGone;
    const QByteArray b = port_->readAll();
    if (was == dsOnline) DeliverLast(b);
    port_->close();
    if (was == dsReset || was == dsDialing) {
      state_ = dsDone;
      Report(QStringLiteral("The modem went away."));
      return;
    }
    Lost(lsWaiting, QStringLiteral("Modem lost, waiting for it"));
    retry_.Start();
  }

  void DeviceBack(std::unique_ptr<QSerialPort> port) {
    if (state_ != dsGone) return;
    if (!number_.isEmpty()) Lost(lsDialing, QStringLiteral("Modem back, dialing again"));
    Start(std::move(port));
  }

  // Back to command mode from a connected call: a guard time with nothing
  // sent, "+++", and the modem's OK once the guard time after it passed.
  void Escape() {
    const qint64 quiet = lastWrite_.isValid() ? lastWrite_.elapsed() : timeouts_.GuardMs;
    if (quiet < timeouts_.GuardMs) QThread::msleep(static_cast<unsigned long>(timeouts_.GuardMs - quiet));
    Send("+++");
    port_->waitForBytesWritten(200);
    QDeadlineTimer deadline(2 * timeouts_.GuardMs + 200);
    QByteArray answer;
    while (!answer.contains("OK") && !deadline.hasExpired() && port_->isOpen() &&
           port_->error() == QSerialPort::NoError) {
      if (port_->waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        answer += port_->readAll();
    }
  }

  void Fail(const QString& reason) {
    Hangup();
    Report(reason);
  }

  void Report(const QString& reason) {
    Tell([reason](TModemLink* link, unsigned g) { link->DialEnded(g, reason); });
  }

  void Lost(TLinkState next, const QString& status) {
    Tell([next, status](TModemLink* link, unsigned g) { link->CallLost(g, next, status); });
  }

  // Runs `fn` on the link's owning thread, in the order told.
  template <typename F>
  void Tell(F fn) {
    TModemLink* link = link_;
    const unsigned g = generation_;
    QMetaObject::invokeMethod(link, [link, g, fn] { fn(link, g); }, Qt::QueuedConnection);
  }

  TModemLink* link_;
  unsigned generation_;
  QString number_;
  TModemTimeouts timeouts_;
  std::unique_ptr<QSerialPort> port_;
  TDeviceRetry retry_;
  QTimer timer_;
  QTimer hold_;
  QTimer redial_;
  QElapsedTimer lastWrite_;
  TDialState state_ = dsReset;
  QByteArray line_;
  TCallEndFilter filter_;
};

TModemLink::TModemLink(QString device, int baud, QString number, TModemTimeouts timeouts,
                       QObject* parent)
    : TRegisterLink(parent),
      device_(std::move(device)),
      baud_(baud),
      number_(DialableNumber(number)),
      timeouts_(timeouts) {}

TModemLink::~TModemLink() {
  // Nothing is delivered from a link that is going away.
  blockSignals(true);
  Close();
  io_.Stop();
}

void TModemLink::Open() {
  if (state_ != lsClosed) return;
  const unsigned g = ++generation_;
  QString error;
  io_.Run([&] {
    auto port = OpenSerialDevice(device_, baud_, error);
    if (!port) return;
    dialer_ = std::make_unique<TDialer>(this, g, device_, baud_, number_, timeouts_);
    dialer_->Start(std::move(port));
  });
  if (!dialer_) {
    const QString device = device_.isEmpty() ? QStringLiteral("(no modem device)") : device_;
    throw classlib::Exception(ToWindows1252(QStringLiteral("Cannot open %1: %2").arg(device, error)));
  }
  state_ = number_.isEmpty() ? lsOpen : lsDialing;
}

void TModemLink::Close() {
  if (state_ == lsClosed) return;
  const bool open = state_ == lsOpen;
  ++generation_;
  io_.Run([this] {
    if (!dialer_) return;
    dialer_->Hangup();
    dialer_.reset();
  });
  if (open) DeliverPending();
  else DropPending();
  state_ = lsClosed;
}

void TModemLink::Send(const QByteArray& bytes) {
  if (state_ != lsOpen) return;
  io_.Post([this, bytes] {
    if (dialer_) dialer_->Write(bytes);
  });
}

void TModemLink::DialSucceeded(unsigned generation) {
  if (generation != generation_ || state_ == lsClosed || state_ == lsOpen) return;
  state_ = lsOpen;
  emit Connected();
}

void TModemLink::DialEnded(unsigned generation, const QString& reason) {
  if (generation != generation_ || state_ != lsDialing) return;
  io_.Run([this] { dialer_.reset(); });
  state_ = lsClosed;
  emit DialFailed(reason);
}

void TModemLink::CallLost(unsigned generation, TLinkState next, const QString& status) {
  if (generation != generation_ || state_ == lsClosed) return;
  // What the call brought before it ended is handed over first.
  if (state_ == lsOpen) DeliverPending();
  state_ = next;
  emit Lost(status);
}

}  // namespace vantrel
