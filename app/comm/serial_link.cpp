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

TDeviceRetry::TDeviceRetry(QString device, int baud, pOpened opened, int intervalMs)
    : device_(std::move(device)), baud_(baud), opened_(std::move(opened)) {
  timer_.setInterval(intervalMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
    QString error;
    auto port = OpenSerialDevice(device_, baud_, error);
    if (!port) return;
    timer_.stop();
    opened_(std::move(port));
  });
}

TSerialLink::TSerialLink(QString device, int baud, QObject* parent)
    : TRegisterLink(parent), device_(std::move(device)), baud_(baud) {}

TSerialLink::~TSerialLink() {
  // Nothing is delivered from a link that is going away.
  blockSignals(true);
  Close();
  if (retry_) io_.Run([this] { retry_.reset(); });
  io_.Stop();
}

void TSerialLink::Attach(std::unique_ptr<QSerialPort> port) {
  // A port replaced here is never the sender of the signal being handled:
  // the retry timer calls this.
  port_ = std::move(port);
  QSerialPort* p = port_.get();
  QObject::connect(p, &QSerialPort::readyRead, p, [this, p] {
    const QByteArray b = p->readAll();
    Received(b.constData(), b.size());
  });
  // Keep what a vanished device sent, stop reading it and wait for it.
  OnDeviceLost(p, [this, p] {
    const QByteArray b = p->readAll();
    Received(b.constData(), b.size());
    p->close();
    const unsigned g = ioGeneration_;
    QMetaObject::invokeMethod(this, [this, g] { DeviceLost(g); }, Qt::QueuedConnection);
    retry_->Start();
  });
}

void TSerialLink::Open() {
  if (state_ != lsClosed) return;
  const unsigned g = ++generation_;
  QString error;
  bool opened = false;
  io_.Run([&] {
    ioGeneration_ = g;
    if (!retry_) {
      retry_ = std::make_unique<TDeviceRetry>(device_, baud_, [this](std::unique_ptr<QSerialPort> p) {
        Attach(std::move(p));
        const unsigned gen = ioGeneration_;
        QMetaObject::invokeMethod(this, [this, gen] { DeviceBack(gen); }, Qt::QueuedConnection);
      });
    }
    auto port = OpenSerialDevice(device_, baud_, error);
    if (!port) return;
    Attach(std::move(port));
    opened = true;
  });
  if (!opened)
    throw classlib::Exception(ToWindows1252(QStringLiteral("Cannot open %1: %2").arg(device_, error)));
  state_ = lsOpen;
}

void TSerialLink::Close() {
  if (state_ == lsClosed) return;
  ++generation_;
  io_.Run([this] {
    retry_->Stop();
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
  state_ = lsClosed;
}

void TSerialLink::DeviceLost(unsigned generation) {
  if (generation != generation_ || state_ != lsOpen) return;
  // What the device sent before it went is handed over first.
  DeliverPending();
  state_ = lsWaiting;
  emit Lost(QStringLiteral("Port lost, waiting for it"));
}

void TSerialLink::DeviceBack(unsigned generation) {
  if (generation != generation_ || state_ != lsWaiting) return;
  state_ = lsOpen;
  emit Connected();
}

void TSerialLink::Send(const QByteArray& bytes) {
  if (state_ != lsOpen) return;
  io_.Post([this, bytes] {
    if (port_ && port_->isOpen()) port_->write(bytes);
  });
}

}  // namespace vantrel
