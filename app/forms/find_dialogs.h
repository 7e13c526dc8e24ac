// The log viewer's two search dialogs.
//
// TFindDialog: text, match case and direction; "Find Next" hands the
// settings to its owner, which keeps them for F3. It stays open over the
// viewer (modeless) like a rich-text control's find dialog.
// TdlgFindAll ("Find All"): "Find what:" and "Match case"; "Find All" is
// the default button and accepts, "Cancel" rejects.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vantrel {

struct TFindSettings {
  QString Text;
  bool MatchCase = false;
  bool Down = true;
};

class TFindDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TFindDialog(QWidget* parent = nullptr);

  TFindSettings Settings() const;
  void SetSettings(const TFindSettings& settings);

  // "Find Next" was pressed with these settings.
  std::function<void(const TFindSettings&)> OnFind;

  // The widgets tests and other windows reach.
  QLineEdit* FindTextEdit() const { return edtFindText; }
  QPushButton* FindNextButton() const { return btnFindNext; }

 private:
  QLineEdit* edtFindText;
  QCheckBox* cbxMatchCase;
  QRadioButton* rbUp;
  QRadioButton* rbDown;
  QPushButton* btnFindNext;
};

class TdlgFindAll : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgFindAll(QWidget* parent = nullptr);

  // The widgets tests and other windows reach.
  QLineEdit* FindTextEdit() const { return edtFindText; }
  QCheckBox* MatchCaseCheck() const { return cbxMatchCase; }
  QPushButton* FindAllButton() const { return btnFindAll; }

 private:
  QLineEdit* edtFindText;
  QCheckBox* cbxMatchCase;
  QPushButton* btnFindAll;
  QPushButton* btnCancel;
};

}  // namespace vantrel
