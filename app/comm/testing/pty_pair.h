// A pseudo-terminal pair standing in for a register on a serial cable: the
// program opens the slave path as its serial device, the test drives the
// master end. Both ends are raw, so every byte passes unchanged.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QString>

#include <string>
#include <string_view>

namespace vantrel::testkit {

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slavePath_ = QString::fromLocal8Bit(::ptsname(master_));
    // Held open for the pair's life: the line settings stay raw and the
    // master never sees the slave vanish while the program reopens it.
    slave_ = ::open(slavePath_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    MakeRaw(master_);
    MakeRaw(slave_);
  }
  ~PtyPair() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Valid() const { return master_ >= 0 && slave_ >= 0; }
  const QString& SlavePath() const { return slavePath_; }
  int Master() const { return master_; }
  // The register's end goes away (cable pulled): the program's reads fail.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Writes every byte (bounded wait while the terminal's buffer is full).
  bool Write(std::string_view bytes, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (deadline.hasExpired()) return false;
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
    return true;
  }

  // Waits until bytes written to the master can be read at the slave end
  // (they sit in the terminal's input queue, for whoever opens it next).
  bool WaitQueuedForSlave(int timeoutMs = 10000) {
    pollfd p{slave_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
  }

  // Reads what the program sent until `count` bytes have come or the time is up.
  std::string Read(size_t count, int timeoutMs = 10000) {
    std::string out;
    QDeadlineTimer deadline(timeoutMs);
    while (out.size() < count && !deadline.hasExpired()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  static void MakeRaw(int fd) {
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }

  int master_ = -1;
  int slave_ = -1;
  QString slavePath_;
};

}  // namespace vantrel::testkit
