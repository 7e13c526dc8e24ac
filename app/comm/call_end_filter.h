// Once a call has connected, a modem passes the register's bytes through and
// tells of the call's end with a result code on a line of its own after the
// data ("\r\nNO CARRIER\r\n"); a call waiting rings ("\r\nRING\r\n"). This
// filter takes those codes out of the data and says when the call ended.
//
// It holds back only what may begin such a code: line ends at the start of
// a line and the first characters of a code there. Held bytes go out as data
// as soon as a byte shows they are not a code, or when Release() is called
// (the modem sends a code in one burst; a pause means it was data).
#pragma once

#include <QByteArray>

namespace vantrel {

class TCallEndFilter {
 public:
  // A call has connected; `skipLF`: the CONNECT line ended with CR, whose
  // LF may still come.
  void Start(bool skipLF);

  // Takes received bytes: appends the register's to `data`; answers how many
  // bytes it used, fewer than `size` when the call ended (NO CARRIER), in
  // which case the rest belongs to the modem's command mode.
  qsizetype Take(const char* bytes, qsizetype size, QByteArray& data);
  bool CallEnded() const { return ended_; }
  // Bytes held back that may begin a code.
  bool Holding() const { return !held_.isEmpty(); }
  // The held bytes, as data.
  QByteArray Release();

 private:
  // Decides on the held bytes after `c` joined them.
  void Judge(char c, QByteArray& data);

  QByteArray held_;
  bool lineStart_ = true;
  bool skipLF_ = false;
  bool ended_ = false;
};

}  // namespace vantrel
