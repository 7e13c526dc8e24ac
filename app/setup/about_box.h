// The About box: the product name, "Version: " and the program's version
// (the build's project version), the notice with the current year; OK closes it.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace vantrel {

// The program's version as the build sets it.
QString ProgramVersion();

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  // The widgets tests and other windows reach.
  QLabel* VersionLabel() const { return Version; }

 private:
  QLabel* ProductName;
  QLabel* Version;
  QLabel* Copyright;
  QPushButton* OKButton;
};

}  // namespace vantrel
