// Printer streams as ESC/POS drivers send them: commands in their documented
// forms (images, graphics, barcodes, 2D codes, drawer kicks) around receipt
// text, for the interpreter's tests and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::testkit {

inline const std::string kEsc = "\x1b", kFs = "\x1c", kGs = "\x1d";

// Bytes of every value in a fixed scatter, line ends, ESC, GS and DLE
// included: data that shows up at once when it is read as anything else.
inline std::string PatternBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 151 + 7) & 0xFF);
  return s;
}

// Barcode data: digits, never NUL.
inline std::string Digits(size_t n) {
  std::string s(n, '0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + (i * 7 + 3) % 10);
  return s;
}

inline std::string Le16(uint32_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}
inline std::string Le32(uint32_t n) { return Le16(n & 0xFFFF) + Le16(n >> 16); }

// GS v 0: a raster image `widthBytes` wide and `height` dots high.
inline std::string RasterImage(uint32_t widthBytes, uint32_t height) {
  return kGs + "v0" + '\0' + Le16(widthBytes) + Le16(height) + PatternBytes(widthBytes * height);
}

// ESC *: `columns` columns in mode m (0, 1: one byte each; 32, 33: three).
inline std::string ColumnImage(unsigned char m, uint32_t columns) {
  const uint32_t k = (m == 32 || m == 33) ? 3 * columns : columns;
  return kEsc + "*" + static_cast<char>(m) + Le16(columns) + PatternBytes(k);
}

// GS ( fn with the bytes after pL pH.
inline std::string Function(char fn, const std::string& body) {
  return kGs + "(" + fn + Le16(static_cast<uint32_t>(body.size())) + body;
}

// GS ( L and GS 8 L: store a raster graphic `widthBytes` wide and `height`
// dots high.
inline std::string StoreGraphics(uint32_t widthBytes, uint32_t height, bool longForm) {
  const std::string body = std::string("0p0\x01\x01" "1") + Le16(widthBytes * 8) + Le16(height) +
                           PatternBytes(widthBytes * height);
  if (longForm) return kGs + "8L" + Le32(static_cast<uint32_t>(body.size())) + body;
  return Function('L', body);
}

// GS ( k: a QR code of `text`: model, module size, error level, store, print.
inline std::string QrCode(const std::string& text) {
  return Function('k', std::string("1A2") + '\0') + Function('k', "1C\x06") +
         Function('k', "1E0") + Function('k', "1P0" + text) + Function('k', "1Q0");
}

// GS k m d... NUL (m 0 to 6).
inline std::string BarcodeNul(unsigned char m, const std::string& digits) {
  return kGs + "k" + static_cast<char>(m) + digits + '\0';
}
// GS k m n d... (m 65 to 79).
inline std::string Barcode(unsigned char m, const std::string& data) {
  return kGs + "k" + static_cast<char>(m) + static_cast<char>(data.size()) + data;
}

// ESC Z m n k dL dH d...: a 2D code of `data` (m 2: a QR code).
inline std::string TwoDCode(const std::string& data) {
  return kEsc + "Z\x02\x4c\x06" + Le16(static_cast<uint32_t>(data.size())) + data;
}

// GS *: a downloaded image x by y (x * y * 8 bytes).
inline std::string DownloadImage(unsigned char x, unsigned char y) {
  return kGs + "*" + static_cast<char>(x) + static_cast<char>(y) + PatternBytes(size_t(x) * y * 8);
}

// FS q: NV images, each `widthBytes` by `height` eight-dot units.
inline std::string NvImages(const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
  std::string s = kFs + "q" + static_cast<char>(sizes.size());
  for (auto [x, y] : sizes) s += Le16(x) + Le16(y) + PatternBytes(size_t(x) * y * 8);
  return s;
}

// ESC &: characters c1 to c2, `height` bytes high and `width` dots wide.
inline std::string UserChars(unsigned char height, unsigned char c1, unsigned char c2,
                             unsigned char width) {
  std::string s = kEsc + "&" + static_cast<char>(height) + static_cast<char>(c1) +
                  static_cast<char>(c2);
  for (int c = c1; c <= c2; ++c) s += static_cast<char>(width) + PatternBytes(size_t(height) * width);
  return s;
}

// ESC p: pulse drawer pin 2 for 50 ms on, 500 ms off.
inline std::string DrawerKick() { return kEsc + "p" + '\0' + "\x19\xfa"; }

// Receipts as a driver prints them, and the text a journal must show of
// them (lines ended by CR LF).
struct TReceiptStream {
  std::string Bytes;
  std::string Text;
};

// Receipt `n`: initialize, a logo, centred header, items, a coloured
// subtotal, an underlined total, a barcode, a QR code, a status request, a
// feed and cut, a drawer kick. No bold, so the journal text is the printed
// text exactly.
inline void AddReceipt(TReceiptStream& r, int n) {
  auto line = [&](const std::string& bytes, const std::string& text, const char* end = "\n") {
    r.Bytes += bytes + end;
    r.Text += text + "\r\n";
  };
  const std::string no = std::to_string(n);
  r.Bytes += kEsc + "@" + kEsc + "a\x01" + RasterImage(48, 40) + kEsc + "2";
  line(kEsc + "!\x01" "CAFE DU PARC" + kEsc + "!" + '\0', "CAFE DU PARC");
  line("12 Main Street", "12 Main Street", "\r\n");
  line(kEsc + "a" + '\0' + kEsc + "3\x20" "CHECK#" + no + "   TABLE 4", "CHECK#" + no + "   TABLE 4");
  for (int i = 0; i < 8; ++i) {
    const std::string item = "1 ITEM " + std::to_string(i) + "        $" + std::to_string(i + 2) + ".50";
    line(item, item);
  }
  line(kEsc + "r\x01" "SUBTOTAL       $38.00" + kEsc + "r" + '\0', "SUBTOTAL       $38.00");
  line(kEsc + "-\x01" "TOTAL          $41.04" + kEsc + "-" + '\0', "TOTAL          $41.04");
  r.Bytes += kGs + "h\x50" + kGs + "w\x02" + kGs + "H\x02" + Barcode(73, "{B" + Digits(10)) +
             BarcodeNul(4, Digits(12));
  r.Bytes += QrCode("https://example.com/r/" + no + "?" + Digits(40));
  r.Bytes += "\x10\x04\x01";
  line("THANK YOU", "THANK YOU", "\r\n");
  r.Bytes += kEsc + "d\x03" + kGs + "V\x42" + '\0' + DrawerKick();
}

inline TReceiptStream Receipts(int count) {
  TReceiptStream r;
  for (int n = 1; n <= count; ++n) AddReceipt(r, n);
  return r;
}

}  // namespace vantrel::testkit
