// The log viewer: the "View Logs" page (edtDisplay, the open log) and the
// "Find All" page (edtFindAll, the lines holding a text, its tab shown only
// while it holds a result), with the viewer menu's commands.
//
// The active control of Copy, Select All, Find, Find Next and Print is
// edtFindAll while the Find All page is active, else edtDisplay. Lines are
// the log's lines as the receipt parser reads them (one per paragraph of
// the saved text), so "Line n" of a result is line n of the log.
//
// A search that fails wraps around in three stages (iFindLoop 0, 1, 2): it
// is repeated from the start of the text, then from column 255 of the last
// line, and then 'The text "x" was not found!' is shown; a success resets
// the stage.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/core/styled_text.h"
#include "app/forms/find_dialogs.h"

class QPrinter;
class QTabWidget;
class QTextEdit;
class QWidget;

namespace vantrel {

// The viewer's pages in the main window's page control.
struct TViewerPages {
  QTabWidget* TabControl = nullptr;
  int ViewLogsIndex = 2;
  int FindAllIndex = 3;
};

class TLogViewer : public QObject {
  Q_OBJECT
 public:
  // The two controls are made here and placed on the pages' widgets.
  TLogViewer(const TViewerPages& pages, const QString& viewerFont);
  ~TLogViewer() override;

  // The widgets tests and other windows reach.
  QTextEdit* DisplayEdit() const { return edtDisplay; }
  QTextEdit* FindAllEdit() const { return edtFindAll; }

  // ---- Menu commands ----
  // Opens `fileName` (the open dialog's choice); raises a stream error when
  // it cannot be read, leaving the display cleared.
  void OpenLog(const QString& fileName);
  // Prints the active control on `printer`, job title the log's file name
  // (without its folder). Lines wider than the paper are wrapped: nothing of
  // a line is lost on paper, though the screen shows it unwrapped.
  void PrintTo(QPrinter& printer);
  // The print dialog, then PrintTo; with no printer in the system it says
  // so instead.
  void PrintClick();
  // The printers the system offers (tests stand in for the print service).
  std::function<QStringList()> PrinterNames;
  void CopyClick();
  void SelectAllClick();
  // Collapses the active control's selection and shows the find dialog
  // with an empty text.
  void FindClick();
  // Searches the active control again with the last settings.
  void FindNextClick();
  // Searches with `settings` (the find dialog's "Find Next"), kept for F3.
  void Find(const TFindSettings& settings);
  // Shows the Find All dialog; on "Find All" runs FindAll.
  void miFindAllClick();
  // Loads the open log into edtFindAll and keeps the lines holding `text`
  // prefixed "Line " + number + ": "; shows the page, or '"x" not found!'.
  void FindAll(const QString& text, bool matchCase);
  // A double click on result line `line` of edtFindAll.
  void edtFindAllDblClick(int line);
  // "Close" on the Find All page.
  void CloseFindAllClick();
  // A font item: its caption without "&" becomes the viewer font.
  void FontClick(const QString& caption);

  const QString& FileName() const { return fileName_; }
  const QString& ViewerFont() const { return viewerFont_; }
  // The font name the next open or result takes (the settings file's).
  void SetViewerFont(const QString& name) { viewerFont_ = name; }
  bool LogOpen() const { return logOpen_; }
  // The wrap-around stage of the last failed search (0 after a success).
  int FindStage() const { return iFindLoop; }
  TFindDialog* FindDialog() const { return findDialog_.get(); }
  // Runs the Find All dialog; tests answer it instead of a user.
  std::function<bool(TdlgFindAll&)> ExecFindAll;

 private:
  QTextEdit* ActiveControl() const;
  bool FindAllActive() const;
  void ShowFindAllTab(bool visible);
  // One search in `edit` from its caret; the wrap-around on a miss.
  void SearchIn(QTextEdit* edit);
  void TextNotFound(QTextEdit* edit);
  static void SetFontName(QTextEdit* edit, const QString& name);

  TViewerPages pages_;
  QTextEdit* edtDisplay;
  QTextEdit* edtFindAll;
  int iFindLoop = 0;
  QString viewerFont_;
  QString fileName_;
  bool logOpen_ = false;
  TFindSettings lastFind_;
  QString findAllText_;
  bool findAllMatchCase_ = false;
  std::unique_ptr<TFindDialog> findDialog_;
};

}  // namespace vantrel
