#include "app/comm/modem_link.h"

#include <QSerialPort>
#include <QTimer>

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

namespace {

// Final result codes of a dial that did not connect.
bool IsFailureResult(const QByteArray& line) {
  static const char* const kFailures[] = {"NO CARRIER", "BUSY",      "NO DIALTONE",
                                          "NO DIAL TONE", "NO ANSWER", "ERROR"};
  for (const char* f : kFailures)
    if (line == f) return true;
  return false;
}

}  // namespace

// The modem conversation; lives on the link's I/O thread.
class TModemLink::TDialer {
 public:
  TDialer(TModemLink* link, unsigned generation, std::unique_ptr<QSerialPort> port,
          QString number, TModemTimeouts timeouts)
      : link_(link),
        generation_(generation),
        port_(std::move(port)),
        number_(std::move(number)),
        timeouts_(timeouts) {
    QObject::connect(port_.get(), &QSerialPort::readyRead, port_.get(), [this] { OnReadyRead(); });
    OnDeviceLost(port_.get(), [this] { OnLost(); });
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_,
                     [this] { Fail(QStringLiteral("The modem did not answer.")); });
  }

  // Passes bytes through without dialling.
  void StartOnline() { state_ = dsOnline; }

  void StartDial() {
    port_->setDataTerminalReady(true);  // refused by pseudo-terminals; harmless
    port_->clearError();
    state_ = dsReset;
    port_->write("ATZ\r");
    timer_.start(timeouts_.ResetMs);
  }

  void Write(const QByteArray& bytes) {
    if (state_ == dsOnline && port_->isOpen()) port_->write(bytes);
  }

  void Hangup() {
    timer_.stop();
    if (!port_->isOpen()) return;
    const TDialState was = state_;
    // Done first: a device lost during the wait below is closed here, once.
    state_ = dsDone;
    if (was == dsOnline) {
      const QByteArray b = port_->readAll();
      link_->Received(b.constData(), b.size());
    }
    port_->setDataTerminalReady(false);
    // Any character stops a modem that is still dialling.
    if (was == dsReset || was == dsDialing) port_->write("\r");
    port_->write("ATH\r");
    port_->waitForBytesWritten(200);
    port_->close();
  }

 private:
  enum TDialState { dsReset, dsDialing, dsOnline, dsDone };

  void OnReadyRead() {
    const QByteArray data = port_->readAll();
    qsizetype i = 0;
    if (state_ != dsOnline) {
      for (; i < data.size() && state_ != dsOnline && state_ != dsDone; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
          const QByteArray line = line_.trimmed();
          line_.clear();
          if (!line.isEmpty()) OnLine(line);
          if (state_ == dsOnline) skipLF_ = c == '\r';
        } else {
          line_ += c;
        }
      }
      if (state_ != dsOnline) return;
    }
    // The CONNECT line ends with CR LF; its LF may come in the next read.
    if (skipLF_ && i < data.size()) {
      if (data[i] == '\n') ++i;
      skipLF_ = false;
    }
    if (i < data.size()) link_->Received(data.constData() + i, data.size() - i);
  }

  void OnLine(const QByteArray& line) {
    if (state_ == dsReset) {
      if (line == "OK") {
        state_ = dsDialing;
        port_->write("ATDT" + number_.toLatin1() + '\r');
        timer_.start(timeouts_.ConnectMs);
      } else if (line == "ERROR") {
        Fail(QStringLiteral("The modem refused to reset."));
      }
    } else if (state_ == dsDialing) {
      if (line.startsWith("CONNECT")) {
        timer_.stop();
        state_ = dsOnline;
        TModemLink* link = link_;
        const unsigned g = generation_;
        QMetaObject::invokeMethod(link, [link, g] { link->DialSucceeded(g); }, Qt::QueuedConnection);
      } else if (IsFailureResult(line)) {
        Fail(QString::fromLatin1(line));
      }
    }
  }

  // The modem went away: what came online is kept, a dial fails. Nothing is
  // written to a device that is gone.
  void OnLost() {
    if (state_ == dsDone) return;
    timer_.stop();
    const QByteArray b = port_->readAll();
    const bool online = state_ == dsOnline;
    if (online) link_->Received(b.constData(), b.size());
    port_->close();
    state_ = dsDone;
    if (!online) Report(QStringLiteral("The modem went away."));
  }

  void Fail(const QString& reason) {
    Hangup();
    Report(reason);
  }

  void Report(const QString& reason) {
    TModemLink* link = link_;
    const unsigned g = generation_;
    QMetaObject::invokeMethod(link, [link, g, reason] { link->DialEnded(g, reason); },
                              Qt::QueuedConnection);
  }

  TModemLink* link_;
  unsigned generation_;
  std::unique_ptr<QSerialPort> port_;
  QString number_;
  TModemTimeouts timeouts_;
  QTimer timer_;
  TDialState state_ = dsReset;
  QByteArray line_;
  bool skipLF_ = false;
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
  const bool dial = !number_.isEmpty();
  QString error;
  io_.Run([&] {
    auto port = OpenSerialDevice(device_, baud_, error);
    if (!port) return;
    dialer_ = std::make_unique<TDialer>(this, g, std::move(port), number_, timeouts_);
    if (dial) dialer_->StartDial();
    else dialer_->StartOnline();
  });
  if (!dialer_) {
    const QString device = device_.isEmpty() ? QStringLiteral("(no modem device)") : device_;
    throw classlib::Exception(ToWindows1252(QStringLiteral("Cannot open %1: %2").arg(device, error)));
  }
  state_ = dial ? lsDialing : lsOpen;
}

void TModemLink::Close() {
  if (state_ == lsClosed) return;
  ++generation_;
  io_.Run([this] {
    if (!dialer_) return;
    dialer_->Hangup();
    dialer_.reset();
  });
  if (state_ == lsOpen) DeliverPending();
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
  if (generation != generation_ || state_ != lsDialing) return;
  state_ = lsOpen;
  emit Connected();
}

void TModemLink::DialEnded(unsigned generation, const QString& reason) {
  if (generation != generation_ || state_ != lsDialing) return;
  io_.Run([this] { dialer_.reset(); });
  state_ = lsClosed;
  emit DialFailed(reason);
}

}  // namespace vantrel
