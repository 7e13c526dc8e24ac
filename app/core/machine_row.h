// A copy of one row of the Machines table, taken when a collection window
// starts; the window never reads the table again.
#pragma once

#include <QString>
#include <optional>

namespace vantrel {

// Register makers (Mfg column).
enum TRegisterMaker : int {
  rmCRS = 0,
  rmSam4s = 1,
  rmSharp = 2,
  rmCasio = 3,
  rmOrlenby = 4,
};

// Link kinds (CommType column).
enum TCommType : int { ctDirect = 0, ctDialUp = 1, ctTCP = 2 };

// Log kinds (LogType column).
enum TLogType : int { ltRichText = 0, ltPlainText = 1 };

struct TMachineRow {
  QString MachineID;
  int Mfg = rmCRS;
  int Model = 0;
  int CommType = ctDirect;
  int CommPort = 1;
  int BaudRate = 9600;
  QString ModemName;
  QString Phone;
  QString TCPAddress;
  int TCPPort = 9100;
  QString LogPath;
  int LogType = ltRichText;
  bool UseStyle = false;
  bool UseColor = false;
  bool UseDTStamps = false;
  bool AutoStart = false;
  QString FontName;
  int FontSize = 10;
  bool AddCutLineBool = false;
  int AddCutLineNum = 0;
  std::optional<QString> MiscMessage;  // rich text or plain text; NULL when absent
  QString NewLineInd;
};

}  // namespace vantrel
