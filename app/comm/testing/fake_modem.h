// A scripted modem on the master end of a pseudo-terminal: it answers ATZ
// with OK and ATDT with the dial result (CONNECT by default), records every
// command line it was sent and, once connected, what the program sends as
// data; "+++" during a call returns it to command mode (answered OK, and
// recorded as a command). It runs on the test's event loop.
#pragma once

#include <QSocketNotifier>

#include <string>
#include <vector>

#include "app/comm/testing/pty_pair.h"

namespace vantrel::testkit {

class FakeModem {
 public:
  explicit FakeModem(PtyPair& pty) : pty_(pty), notifier_(pty.Master(), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { OnReadable(); });
  }

  // The answer to ATDT: "CONNECT 9600", "BUSY", "NO CARRIER", or "" (silence:
  // the call stays in progress).
  std::string DialResult = "CONNECT 9600";
  // Bytes the "register" sends right behind the CONNECT line.
  std::string DataAfterConnect;
  // False: ATZ is recorded but not answered until AnswerReset() (a modem
  // slow to reset).
  bool AnswerResetAtOnce = true;

  void AnswerReset() { pty_.Write("ATZ\r\r\nOK\r\n"); }
  int Count(const std::string& command) const {
    int n = 0;
    for (const auto& c : commands_) n += c.find(command) != std::string::npos;
    return n;
  }

  const std::vector<std::string>& Commands() const { return commands_; }
  bool Connected() const { return connected_; }
  const std::string& Received() const { return received_; }
  bool Saw(const std::string& command) const {
    for (const auto& c : commands_)
      if (c.find(command) != std::string::npos) return true;
    return false;
  }

 private:
  void OnReadable() {
    char buf[4096];
    const ssize_t n = ::read(pty_.Master(), buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      received_ += buf[i];
      if (buf[i] != '\r') {
        if (buf[i] != '\n') line_ += buf[i];
        if (connected_ && line_.size() >= 3 && line_.compare(line_.size() - 3, 3, "+++") == 0) {
          commands_.push_back("+++");
          line_.clear();
          connected_ = false;
          pty_.Write("\r\nOK\r\n");
        }
        continue;
      }
      if (line_.empty()) continue;
      commands_.push_back(line_);
      const std::string cmd = line_;
      line_.clear();
      if (cmd.rfind("ATZ", 0) == 0) {
        if (AnswerResetAtOnce) AnswerReset();  // echo, then the result
      } else if (cmd.rfind("ATDT", 0) == 0) {
        if (DialResult.empty()) continue;
        const bool connect = DialResult.rfind("CONNECT", 0) == 0;
        pty_.Write("\r\n" + DialResult + "\r\n" + (connect ? DataAfterConnect : std::string()));
        connected_ = connect;
      } else if (cmd.find("ATH") != std::string::npos) {
        connected_ = false;
      }
    }
  }

  PtyPair& pty_;
  QSocketNotifier notifier_;
  std::vector<std::string> commands_;
  std::string line_;
  std::string received_;
  bool connected_ = false;
};

}  // namespace vantrel::testkit
