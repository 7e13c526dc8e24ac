// Receipt blocks in the register's layout for the parser's tests.
#pragma once

#include <QString>
#include <QStringList>

namespace vantrel::testkit {

// "NO." + the transaction number in 4-9, the register in 14-15, the cashier
// in 17-29 and the time at the end.
inline QString NoLine(const QString& trans, const QString& reg, const QString& cashier,
                      const QString& time) {
  return QStringLiteral("NO.") + trans.leftJustified(6) + QStringLiteral("    ") +
         reg.leftJustified(2) + u' ' + cashier.leftJustified(13) + u' ' + time;
}

// The worked receipt: coffee with a PLU, tax, cash and change.
inline QStringList CoffeeBlock() {
  return {QStringLiteral("DATE 03/07/2024"),      QStringLiteral("CHECK#1234"),
          QStringLiteral("2 X @ 1.50"),           QStringLiteral("PLU# 123"),
          QStringLiteral("COFFEE            3.00"), QStringLiteral("TAX1 AMT          0.24"),
          QStringLiteral("TOTAL             3.24"), QStringLiteral("CASH              5.00"),
          QStringLiteral("CHANGE            1.76"),
          NoLine(QStringLiteral("000017"), QStringLiteral("01"), QStringLiteral("ANNA"),
                 QStringLiteral("09:05"))};
}

}  // namespace vantrel::testkit
