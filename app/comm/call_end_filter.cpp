/*
 * Sorts a connected call's bytes into data and modem codes, one byte at a time. Bytes inside a
 * line go straight out, while those at a line start gather in held_ until Judge decides. State
 * persists between Take calls, so a code may be split over reads; once ended_ is set, Take uses no
 * bytes until Start.
 */
#include "app/comm/call_end_filter.h"

#include <QByteArrayView>

namespace vantrel {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

constexpr QByteArrayView kNoCarrier("NO CARRIER");
constexpr QByteArrayView kRing("RING");

// The held line ends without the modem's own CR LF in front of its code.
QByteArrayView DataLineEnds(QByteArrayView lineEnds) {
  if (lineEnds.endsWith("\r\n")) return lineEnds.chopped(2);
  // A lone line end is dropped: in "HALF\r\nNO CARRIER\r" the CR already went out as data, so only
  // the LF is held.
  if (!lineEnds.isEmpty()) return lineEnds.chopped(1);
  return lineEnds;
}

}  // namespace

void TCallEndFilter::Start(bool skipLF) {
  held_.clear();
  lineStart_ = true;
  skipLF_ = skipLF;
  ended_ = false;
}

qsizetype TCallEndFilter::Take(const char* bytes, qsizetype size, QByteArray& data) {
  qsizetype i = 0;
  while (i < size && !ended_) {
    const char c = bytes[i++];
    if (skipLF_) {
      skipLF_ = false;
      if (c == '\n') continue;
    }
    if (held_.isEmpty() && !lineStart_) {
      data += c;
      lineStart_ = IsLineEnd(c);
      continue;
    }
    held_ += c;
    Judge(c, data);
  }
  return i;
}

void TCallEndFilter::Judge(char c, QByteArray& data) {
  qsizetype text = 0;
  while (text < held_.size() && IsLineEnd(held_[text])) ++text;
  if (text == held_.size()) return;  // blank lines so far: wait
  const QByteArrayView lineEnds = QByteArrayView(held_).first(text);
  if (IsLineEnd(c)) {
    const QByteArrayView code = QByteArrayView(held_).sliced(text, held_.size() - text - 1);
    if (code == kNoCarrier || code == kRing) {
      data.append(DataLineEnds(lineEnds));
      held_.clear();
      lineStart_ = true;
      skipLF_ = c == '\r';
      ended_ = code == kNoCarrier;
      return;
    }
    data += held_;
    held_.clear();
    lineStart_ = true;
    return;
  }
  const QByteArrayView start = QByteArrayView(held_).sliced(text);
  // Still a possible code, so wait; "RINGS" fails here at the S and goes out whole.
  if (kNoCarrier.startsWith(start) || kRing.startsWith(start)) return;
  data += held_;
  held_.clear();
  lineStart_ = false;
}

QByteArray TCallEndFilter::Release() {
  QByteArray out;
  out.swap(held_);
  // After "NO" is released the line has begun, so a following " CARRIER" passes as plain data.
  if (!out.isEmpty()) lineStart_ = IsLineEnd(out.back());
  return out;
}

}  // namespace vantrel
