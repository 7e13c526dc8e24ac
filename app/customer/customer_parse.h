// "Customer Transaction Parse" and "View Log" of the Customer menu.
//
// The parse asks for one or more logs ("Any Log File" preselected), reads
// the descriptor lists from [CustDesc], parses the files in the order
// chosen (a file parsed before is asked about) and ends with "Parsing
// Complete!". An error stops the run and is left to the caller's handler;
// "Parsing Complete!" is then not shown.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "app/core/date_text.h"

class QWidget;

namespace vantrel {

class TReceiptTables;

// The open dialog's filters, "Any Log File" last and preselected.
extern const QStringList kParseFilters;

struct TParseCommandHooks {
  // The open dialog, opened in `folder`; an empty list is Cancel. Empty:
  // the file dialog.
  std::function<QStringList(const QString& folder)> ChooseFiles;
  TClock Now = SystemNow;
};

// The dialog opens in `lastFolder`, or the program folder's Logs while it
// is empty (or gone); the folder of the files chosen becomes `lastFolder`.
void ParseCustomerLogs(TReceiptTables& tables, QWidget* parent, QString& lastFolder,
                       const TParseCommandHooks& hooks = {});

}  // namespace vantrel
