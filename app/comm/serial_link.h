// A register on a serial device: 8 data bits, no parity, 1 stop bit, no flow
// control, at the machine's baud rate (9600 or 19200).
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "app/comm/register_link.h"

class QSerialPort;

namespace vantrel {

// Opens `device` raw at `baud` 8N1 without flow control; answers the port or
// nullptr with the reason in `error`. Runs on the thread that will use it.
std::unique_ptr<QSerialPort> OpenSerialDevice(const QString& device, int baud, QString& error);

// Runs `onLost` on the port's thread when its device goes away (adapter
// unplugged, the other end hung up). Such a device reports an error at every
// turn of the event loop until it is closed, so `onLost` closes it.
void OnDeviceLost(QSerialPort* port, std::function<void()> onLost);

class TSerialLink : public TRegisterLink {
  Q_OBJECT

 public:
  TSerialLink(QString device, int baud, QObject* parent = nullptr);
  ~TSerialLink() override;

  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  void Send(const QByteArray& bytes) override;

  const QString& Device() const { return device_; }

 private:
  QString device_;
  int baud_;
  bool open_ = false;
  TIoThread io_;
  // Lives on io_'s thread.
  std::unique_ptr<QSerialPort> port_;
};

}  // namespace vantrel
