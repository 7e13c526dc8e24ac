// A register reached by telephone: an AT-command modem on a serial device
// dials the register's number and, once the call has connected, passes the
// register's bytes through like a serial port.
//
// Dialling: input left from an earlier call is cleared, then ATZ (waits for
// OK), then ATDT and the dialable number (waits for CONNECT). BUSY, NO
// CARRIER, NO DIALTONE, NO ANSWER, ERROR or no answer in time fail the dial.
// Closing the link while a call is being dialled cancels the call, so no
// call is ever left live behind a closed link. Hanging up a connected call
// first escapes to command mode (a guard time, "+++", the modem's OK), then
// sends ATH and drops DTR.
//
// A connected call that ends (the modem's NO CARRIER) is noticed: the
// result codes never reach the data, and the link dials again by itself (a
// link without a number waits for the next call, the modem answering). A
// modem device that goes away while connected is tried again until it is
// back, then the number is dialled again.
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

// Words for the user on why a dial failed: the modem's result code (BUSY,
// NO CARRIER, ...) or the link's own reason.
QString DialFailureText(const QString& reason);

struct TModemTimeouts {
  int ResetMs = 5000;     // ATZ to OK
  int ConnectMs = 90000;  // ATDT to CONNECT
  int GuardMs = 1000;     // silence around the "+++" escape
  int RedialMs = 2000;    // a dropped call to the next dial (the line settles)
  int RetryMs = 1000;     // tries of a modem device that went away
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
  bool IsWaiting() const override { return state_ == lsWaiting; }
  void Send(const QByteArray& bytes) override;

 private:
  enum TLinkState { lsClosed, lsDialing, lsOpen, lsWaiting };
  class TDialer;

  // Owning thread; results of a dial that was cancelled meanwhile (another
  // generation) are ignored.
  void DialSucceeded(unsigned generation);
  void DialEnded(unsigned generation, const QString& reason);
  // The call or the device went away; the dialer is getting it back.
  void CallLost(unsigned generation, TLinkState next, const QString& status);

  QString device_;
  int baud_;
  QString number_;
  TModemTimeouts timeouts_;
  TLinkState state_ = lsClosed;
  unsigned generation_ = 0;
  TIoThread io_;
  // Lives on io_'s thread.
  std::unique_ptr<TDialer> dialer_;
};

}  // namespace vantrel
