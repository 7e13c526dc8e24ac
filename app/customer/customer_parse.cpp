/*
 * Runs one parse command from the choice of files to the closing message: it picks the start
 * folder, takes the files from the hook or the file dialog, builds the descriptor lists and hands
 * all of it to ParseLogFiles.
 */
#include "app/customer/customer_parse.h"

#include <QFileDialog>
#include <QFileInfo>

#include "app/core/program_folder.h"
#include "app/core/settings_file.h"
#include "app/forms/message_box.h"
#include "app/parser/parse_run.h"
#include "app/parser/receipt_tables.h"

namespace vantrel {

const QStringList kParseFilters = {QStringLiteral("Rich Text Log (*.rtf)"),
                                   QStringLiteral("Plain Text Log (*.txt)"),
                                   QStringLiteral("Any Log File (*.rtf *.txt)")};

void ParseCustomerLogs(TReceiptTables& tables, QWidget* parent, QString& lastFolder,
                       const TParseCommandHooks& hooks) {
  const QString folder = !lastFolder.isEmpty() && QFileInfo(lastFolder).isDir()
                             ? lastFolder
                             : ProgramFile(QStringLiteral("Logs"));
  QStringList files;
  if (hooks.ChooseFiles) {
    files = hooks.ChooseFiles(folder);
  } else {
    // Qt preselects the filter whose text equals `selected`, so the combined filter has to stay
    // last in kParseFilters.
    QString selected = kParseFilters.last();
    files = QFileDialog::getOpenFileNames(parent, QString(), folder,
                                          kParseFilters.join(QStringLiteral(";;")), &selected);
  }
  if (files.isEmpty()) return;
  // Stored before the parse starts, so a run that an error stops still moves the folder, while
  // Cancel has already returned.
  lastFolder = QFileInfo(files.first()).absolutePath();
  const TDescriptorLists lists = MakeDescriptorLists(ReadCustDescSection(SettingsIni()));
  TParseRunHooks run;
  run.AskParseAgain = [parent](const QString& question) {
    return ShowMessageBox(question, TMessageIcon::Warning, TMessageButtons::YesNo, parent) ==
           TMessageAnswer::Yes;
  };
  // An empty clock leaves TParseRunHooks with its own.
  if (hooks.Now) run.Now = hooks.Now;
  ParseLogFiles(files, lists, tables, run);
  ShowMessageBox(QStringLiteral("Parsing Complete!"), TMessageIcon::Information,
                 TMessageButtons::Ok, parent);
}

}  // namespace vantrel
