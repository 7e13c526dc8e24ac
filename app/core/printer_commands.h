// How far the printer commands of the ESC/POS command set reach past their
// command byte, for the commands the interpreter's own table leaves to that
// set: a fixed number of parameter bytes, or a form whose length fields say
// how many bytes follow (images, graphics, barcodes, 2D codes, downloaded
// characters). Skipping a command whole is what keeps image and barcode
// data out of the journal text.
#pragma once

#include <cstdint>
#include <optional>

#include "app/core/code_page.h"

namespace vantrel {

// The prefix bytes of the command set's commands.
constexpr unsigned char kESC = 27;
constexpr unsigned char kFS = 28;
constexpr unsigned char kGS = 29;

// The fixed number of parameter bytes of command `cmd` after `prefix` (ESC,
// FS or GS), or -1 when the command set gives it no fixed count (unknown, a
// command that carries its own length, or one the interpreter's own table
// decides).
int FixedParamCount(unsigned char prefix, unsigned char cmd);

// The page that character code table `n` of ESC t n names, when it is one
// of the program's own; none for the others.
std::optional<TCodePage> CodeTablePage(unsigned char n);

// What bytes 0x80 to 0xFF print as in character code table `n` (Epson's
// numbering). A table with no known code page, and a byte its page leaves
// undefined, keep the byte as it is (U+0080 to U+00FF): a wrong character
// from another page would read as if it had been printed.
const THighHalf& CodeTableChars(unsigned char n);

// Reads the parameters of a command that carries its own length, one byte at
// a time. After each byte it says how many data bytes follow at that point;
// the caller skips them whole before it hands over the next byte, as long as
// the form is still active. A form whose first parameter byte names no
// length-carrying variant ends after that byte.
class TLengthForm {
 public:
  // Starts on `cmd` after `prefix` when that command carries its own length;
  // false (and nothing started) otherwise.
  bool Start(unsigned char prefix, unsigned char cmd);
  bool Active() const { return kind_ != kNone; }
  // Takes the next parameter byte; returns the number of data bytes that
  // follow it now (0 to about 2^35).
  std::uint64_t Take(unsigned char b);
  void Clear() { kind_ = kNone; }

 private:
  enum TKind : std::uint8_t {
    kNone,
    kColumnImage,    // ESC * m nL nH d...
    kRasterImage,    // GS v 0 m xL xH yL yH d...
    kFunction,       // GS ( fn pL pH ..., and the same form after ESC and FS
    kGraphics,       // GS 8 L p1 p2 p3 p4 ...
    kBarcode,        // GS k m ...
    kBarcodeData,    // GS k m (m 0 to 6): data up to and including a NUL
    kDownloadImage,  // GS * x y d...
    kNvImageCount,   // FS q n, then n images
    kNvImage,        // xL xH yL yH d... of one of them
    kUserChars,      // ESC & y c1 c2, then the characters
    kUserChar,       // x d... of one of them
    kCut,            // GS V m, and n when m is a cut with a feed
    kTwoDCode,       // ESC Z m n k dL dH d...
  };

  // The header byte `b` is stored; true once `n` header bytes are in.
  bool Header(unsigned char b, unsigned n);
  std::uint64_t Word(unsigned at) const { return h_[at] + 256u * h_[at + 1]; }
  std::uint64_t Finish(std::uint64_t data) {
    kind_ = kNone;
    return data;
  }

  TKind kind_ = kNone;
  std::uint8_t got_ = 0;    // header bytes read of the current part
  std::uint8_t h_[6] = {};  // the header bytes
  std::uint32_t left_ = 0;    // images, characters or bytes still allowed
  std::uint32_t height_ = 0;  // ESC &: the character height in bytes
};

}  // namespace vantrel
