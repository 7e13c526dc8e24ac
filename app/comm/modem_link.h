// A register reached by telephone: an AT-command modem on a serial device
// dials the register's number and, once the call has connected, passes the
// register's bytes through like a serial port.
//
// Dialling: ATZ (waits for OK), then ATDT and the dialable number (waits for
// CONNECT). BUSY, NO CARRIER, NO DIALTONE, NO ANSWER, ERROR or no answer in
// time fail the dial. Hanging up drops DTR and sends ATH. Closing the link
// while a call is being dialled cancels the call, so no call is ever left
// live behind a closed link.
#pragma once

#include <QString>

#include <memory>
#include <utility>
#include <vector>

#include "app/comm/register_link.h"

namespace vantrel {

class TIniFile;

// The number as the modem dials it: digits and the dial modifiers
// (* # , W P T ! @) kept, formatting (blanks, parentheses, hyphens, dots,
// slashes, a leading +) dropped.
QString DialableNumber(const QString& number);

// The installed modems: the [Modems] section of the settings file, one
// name=device entry each, in file order.
std::vector<std::pair<QString, QString>> InstalledModems(const TIniFile& ini);
// The device of the modem `name`; empty when no such modem is installed.
QString ModemDevice(const TIniFile& ini, const QString& name);

struct TModemTimeouts {
  int ResetMs = 5000;    // ATZ to OK
  int ConnectMs = 90000;  // ATDT to CONNECT
};

class TModemLink : public TRegisterLink {
  Q_OBJECT

 public:
  // An empty `number` makes the modem device a plain serial link (nothing
  // is dialled).
  TModemLink(QString device, int baud, QString number, TModemTimeouts timeouts = {},
             QObject* parent = nullptr);
  ~TModemLink() override;

  // Opens the device and starts dialling; raises when the device can't be
  // opened.
  void Open() override;
  void Close() override;
  bool IsOpen() const override { return state_ == lsOpen; }
  bool IsDialing() const override { return state_ == lsDialing; }
  void Send(const QByteArray& bytes) override;

 private:
  enum TLinkState { lsClosed, lsDialing, lsOpen };
  class TDialer;

  void DialSucceeded(unsigned generation);
  void DialEnded(unsigned generation, const QString& reason);

  QString device_;
  int baud_;
  QString number_;
  TModemTimeouts timeouts_;
  TLinkState state_ = lsClosed;
  // Results of a dial that was cancelled meanwhile are ignored.
  unsigned generation_ = 0;
  TIoThread io_;
  // Lives on io_'s thread.
  std::unique_ptr<TDialer> dialer_;
};

}  // namespace vantrel
