// A register on a serial device: 8 data bits, no parity, 1 stop bit, no flow
// control, at the machine's baud rate (9600 or 19200).
//
// A device that goes away while the link is open (a USB adapter pulled) is
// closed, what it sent is kept, and the link tries it again every second
// until it opens, then goes on reading it: a cable plugged back in is
// collected from again with no user step.
#pragma once

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/comm/register_link.h"

class QSerialPort;

namespace vantrel {

// How often a device that went away is tried again.
inline constexpr int kDeviceRetryMs = 1000;

// Opens `device` raw at `baud` 8N1 without flow control; answers the port or
// nullptr with the reason in `error`. Runs on the thread that will use it.
std::unique_ptr<QSerialPort> OpenSerialDevice(const QString& device, int baud, QString& error);

// Runs `onLost` on the port's thread when its device goes away (adapter
// unplugged, the other end hung up). Such a device reports an error at every
// turn of the event loop until it is closed, so `onLost` closes it.
void OnDeviceLost(QSerialPort* port, std::function<void()> onLost);

// Tries a device that went away again every `intervalMs` until it opens and
// hands the open port to `opened`. Lives on the thread that uses the port.
class TDeviceRetry {
 public:
  using pOpened = std::function<void(std::unique_ptr<QSerialPort> port)>;

  TDeviceRetry(QString device, int baud, pOpened opened, int intervalMs = kDeviceRetryMs);
  void Start() { timer_.start(); }
  void Stop() { timer_.stop(); }

 private:
  QString device_;
  int baud_;
  pOpened opened_;
  QTimer timer_;
};

class TSerialLink : public TRegisterLink {
  Q_OBJECT

 public:
  TSerialLink(QString device, int baud, QObject* parent = nullptr);
  ~TSerialLink() override;

  void Open() override;
  void Close() override;
  bool IsOpen() const override { return state_ == lsOpen; }
  bool IsWaiting() const override { return state_ == lsWaiting; }
  void Send(const QByteArray& bytes) override;

  const QString& Device() const { return device_; }

 private:
  enum TLinkState { lsClosed, lsOpen, lsWaiting };

  // I/O thread: reads `port` from now on.
  void Attach(std::unique_ptr<QSerialPort> port);
  // Owning thread: the device went away / is back (stale generations are
  // ignored: the link was closed meanwhile).
  void DeviceLost(unsigned generation);
  void DeviceBack(unsigned generation);

  QString device_;
  int baud_;
  TLinkState state_ = lsClosed;
  unsigned generation_ = 0;
  TIoThread io_;
  // Live on io_'s thread; ioGeneration_ is the generation they serve.
  std::unique_ptr<QSerialPort> port_;
  std::unique_ptr<TDeviceRetry> retry_;
  unsigned ioGeneration_ = 0;
};

}  // namespace vantrel
