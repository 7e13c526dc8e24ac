// A recorded register stream: receipts in the parser's layout as a Sam4s
// register prints them (underlined, coloured, bold and double-size lines,
// status requests, a GS V cut after
// each receipt), with the rows the parser must make of them. Stored,
// recalled (their earlier print above 40 hyphens), cancelled and, at the
// end, one unfinished receipt (no cut after it) are mixed in by a fixed
// rule, so the stream is the same at every run.
#pragma once

#include <QString>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "classlib/value_texts.h"

namespace vantrel::testkit {

struct RegisterStream {
  std::string Bytes;
  int Receipts = 0;  // receipts that make rows
  // "check|stamp|recalled|stored|amount|ttlAmount" per expected receipt and
  // "check|stamp|type|code|description|amount|quantity|taxAmt" per detail
  // row, both sorted.
  std::vector<std::string> Transactions;
  std::vector<std::string> Details;
};

inline std::string Money(long cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%ld.%02ld", cents < 0 ? "-" : "", std::labs(cents) / 100,
                std::labs(cents) % 100);
  return text;
}
inline std::string Number(long cents) { return classlib::FloatToStr(cents / 100.0); }
inline std::string Padded(const std::string& left, const std::string& right, size_t width = 40) {
  return left + std::string(width > left.size() + right.size() ? width - left.size() - right.size() : 1, ' ') +
         right;
}

// `count` receipts; every 7th is cancelled, every 5th stored, every 9th (of
// a check with a stored receipt) recalled, and one more is left unfinished.
inline RegisterStream MakeRegisterStream(int count) {
  const std::string ESC = "\x1b", GS = "\x1d";
  RegisterStream out;
  std::map<long, long> storedTax;  // check -> tax cents of its last stored receipt
  for (int n = 0; n <= count; ++n) {
    const bool unfinished = n == count;
    const long check = 1000 + n % 13;
    const int day = 1 + n / 48, hour = 8 + (n / 4) % 12, minute = (n % 4) * 15;
    char date[32], time[32], stamp[64];
    std::snprintf(date, sizeof date, "03/%02d/2024", day);
    std::snprintf(time, sizeof time, "%02d:%02d", hour, minute);
    std::snprintf(stamp, sizeof stamp, "3/%d/2024 %d:%02d:00 %s", day, hour % 12 == 0 ? 12 : hour % 12,
                  minute, hour < 12 ? "AM" : "PM");
    const bool cancelled = n % 7 == 3;
    const bool recalled = !cancelled && n % 9 == 8 && storedTax.count(check) != 0;
    const bool stored = !cancelled && (recalled || n % 5 == 1);
    std::string r;
    r += ESC + "-\x01" + "DATE " + date + "\r\n" + ESC + "-" + std::string(1, '\0');
    r += "CHECK#" + std::to_string(check) + "\r\n";
    if (recalled) r += Padded("OLD ITEM", "9.99") + "\r\n" + std::string(40, '-') + "\r\n";
    std::vector<std::string> details;
    long items = 0;
    const int lines = 1 + n % 4;
    for (int i = 0; i < lines; ++i) {
      const int qty = 1 + (n + i) % 3;
      const long price = 100 + 37 * ((n * 3 + i) % 11);
      const int plu = 100 + (n + 5 * i) % 50;
      const std::string name = "ITEM " + std::to_string(plu);
      if (qty > 1) r += "  " + std::to_string(qty) + " X @ " + Money(price) + "\r\n";
      r += "PLU# " + std::to_string(plu) + "\r\n";
      r += Padded(name, "$" + Money(qty * price)) + "\r\n";
      items += qty * price;
      details.push_back("0|" + std::to_string(plu) + "|" + name + "|" + Number(qty * price) + "|" +
                        std::to_string(qty) + "|0");
    }
    if (n % 6 == 2) r += "\x10\x04\x01";  // a status request between lines
    const long tax = items * 8 / 100;
    const long taxAmount = recalled ? tax - storedTax[check] : tax;
    r += ESC + "r\x01" + Padded("TAX1 AMT", Money(tax)) + "\r\n" + ESC + "r" + std::string(1, '\0');
    // The difference as the parser forms it, in binary floating point.
    const std::string taxText =
        recalled ? classlib::FloatToStr(tax / 100.0 - storedTax[check] / 100.0) : Number(tax);
    details.push_back("1|-|TAX1 AMT|" + taxText + "|-|" + Number(tax));
    r += ESC + "!\x38" + Padded("TOTAL", Money(items + tax)) + "\r\n" + ESC + "!" + std::string(1, '\0');
    const long owed = items + taxAmount;  // what a stored receipt leaves owed
    if (stored) {
      // Bold: the interpreter puts blanks before the line.
      r += ESC + "E\x01" + Padded("STORE CHK1", Money(items + tax)) + "\r\n" + ESC + "E" +
           std::string(1, '\0');
      details.push_back("3|-|STORE CHK1|" + Number(items + tax) + "|-|0");
    } else {
      const long cash = (items + tax + 999) / 1000 * 1000;
      r += Padded("CASH", Money(cash)) + "\r\n" + Padded("CHANGE", Money(cash - items - tax)) + "\r\n";
      details.push_back("4|-|CASH|" + Number(cash) + "|-|0");
      details.push_back("5|-|CHANGE|" + Number(cash - items - tax) + "|-|0");
    }
    if (cancelled) r += "**************** CANCEL ****************\r\n";
    else if (n % 4 == 1) r += "*       ORDER# " + std::to_string(n) + "            *\r\n";
    char no[128];
    std::snprintf(no, sizeof no, "NO.%06d    %02d %-13s %s", n + 1, 1 + n % 3, "ANNA", time);
    r += std::string(no) + "\r\n\r\n";
    out.Bytes += r;
    if (unfinished) break;
    out.Bytes += GS + "V\x42" + '\0';  // the cut (feed n 0): stamp and divider
    if (cancelled) continue;
    if (stored) storedTax[check] = tax;
    const std::string key = std::to_string(check) + "|" + stamp;
    out.Transactions.push_back(key + "|" + (recalled ? "True" : "False") + "|" +
                               (stored ? "True" : "False") + "|" +
                               (stored || recalled ? Number(owed) : std::string("0")) + "|" +
                               Number(items + taxAmount));
    for (const std::string& d : details) out.Details.push_back(key + "|" + d);
    ++out.Receipts;
  }
  std::sort(out.Transactions.begin(), out.Transactions.end());
  std::sort(out.Details.begin(), out.Details.end());
  return out;
}

}  // namespace vantrel::testkit
