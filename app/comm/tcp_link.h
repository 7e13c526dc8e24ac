// A register that prints over the network: the program listens on the
// printer's port (6000, 6001 or 9100 by model) on all interfaces and the
// register connects to it. One connection is served at a time; a register
// that connects while another is connected waits until that one has
// disconnected (its bytes wait in the system's buffers), and the listener
// keeps accepting after every disconnect, since registers connect per job.
#pragma once

#include <QString>

#include <memory>

#include "app/comm/register_link.h"

namespace vantrel {

class TTcpLink : public TRegisterLink {
  Q_OBJECT

 public:
  // Port 0 listens on a free port the system chooses (tests).
  explicit TTcpLink(int port, QObject* parent = nullptr);
  ~TTcpLink() override;

  // Raises when the port can't be listened on (taken, no rights).
  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  void Send(const QByteArray& bytes) override;

  // The port listened on while open.
  int ServerPort() const { return serverPort_; }

 private:
  class TServer;

  int port_;
  int serverPort_ = 0;
  bool open_ = false;
  // Numbers every connection taken, across closes (I/O thread only).
  quint64 connections_ = 0;
  TIoThread io_;
  // Lives on io_'s thread.
  std::unique_ptr<TServer> server_;
};

}  // namespace vantrel
