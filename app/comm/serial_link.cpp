#include "app/comm/serial_link.h"

#include <QSerialPort>

#include "app/core/code_page.h"
#include "classlib/exceptions.h"

namespace vantrel {

std::unique_ptr<QSerialPort> OpenSerialDevice(const QString& device, int baud, QString& error) {
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(device);
  if (!port->open(QIODevice::ReadWrite)) {
    error = port->errorString();
    return nullptr;
  }
  // Pseudo-terminals and some adapters refuse line settings they don't have;
  // only a refused speed or framing is fatal.
  if (!port->setBaudRate(baud) || !port->setDataBits(QSerialPort::Data8) ||
      !port->setParity(QSerialPort::NoParity) || !port->setStopBits(QSerialPort::OneStop) ||
      !port->setFlowControl(QSerialPort::NoFlowControl)) {
    error = port->errorString();
    port->close();
    return nullptr;
  }
  port->clearError();
  return port;
}

void OnDeviceLost(QSerialPort* port, std::function<void()> onLost) {
  QObject::connect(port, &QSerialPort::errorOccurred, port,
                   [port, onLost = std::move(onLost)](QSerialPort::SerialPortError e) {
                     // A hung-up line reads as end of file, which the port
                     // reports as a read error.
                     if (!port->isOpen()) return;
                     if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError) onLost();
                   });
}

TSerialLink::TSerialLink(QString device, int baud, QObject* parent)
    : TRegisterLink(parent), device_(std::move(device)), baud_(baud) {}

TSerialLink::~TSerialLink() {
  // Nothing is delivered from a link that is going away.
  blockSignals(true);
  Close();
  io_.Stop();
}

void TSerialLink::Open() {
  if (open_) return;
  QString error;
  io_.Run([&] {
    port_ = OpenSerialDevice(device_, baud_, error);
    if (!port_) return;
    QSerialPort* p = port_.get();
    QObject::connect(p, &QSerialPort::readyRead, p, [this, p] {
      const QByteArray b = p->readAll();
      Received(b.constData(), b.size());
    });
    // Keep what a vanished device sent and stop reading it.
    OnDeviceLost(p, [this, p] {
      const QByteArray b = p->readAll();
      Received(b.constData(), b.size());
      p->close();
    });
  });
  if (!port_)
    throw classlib::Exception(ToWindows1252(QStringLiteral("Cannot open %1: %2").arg(device_, error)));
  open_ = true;
}

void TSerialLink::Close() {
  if (!open_) return;
  io_.Run([this] {
    if (!port_) return;
    if (port_->isOpen()) {
      // Closed here, once, even when the device goes away during the wait.
      QObject::disconnect(port_.get(), &QSerialPort::errorOccurred, nullptr, nullptr);
      const QByteArray b = port_->readAll();
      Received(b.constData(), b.size());
      port_->waitForBytesWritten(200);
      port_->close();
    }
    port_.reset();
  });
  DeliverPending();
  open_ = false;
}

void TSerialLink::Send(const QByteArray& bytes) {
  if (!open_) return;
  io_.Post([this, bytes] {
    if (port_ && port_->isOpen()) port_->write(bytes);
  });
}

}  // namespace vantrel
