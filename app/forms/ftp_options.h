// The FTP dialog "FTP Setup". Like the mail dialog it lives as long as the
// program and its fields hold the stored [FTP] settings when it is not open;
// UploadFile reads them from there. OK stores the fields, any other close
// brings the stored values back.
#pragma once

#include <QDialog>

#include "app/core/ftp_uploader.h"
#include "app/core/settings_file.h"
#include "app/core/transfer_options.h"

class QLineEdit;
class QPushButton;

namespace vantrel {

class TfrmFTP : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmFTP(QWidget* parent = nullptr);

  // 0 uploaded, 1 failed. Never raises; blocks until done.
  int UploadFile(const QString& fileName);

  void LoadFromIni();
  void SaveToIni();

  // The main window's "Setup FTP": shows the dialog modally, then stores the
  // fields (OK) or reloads the stored settings (any other close).
  void RunSetup();

  TFtpSettings Settings() const;
  void SetTransferOptions(const TTransferOptions& options) { options_ = options; }

  // "Test FTP": uploads an empty "Vantrel Test File.txt" made in the program
  // folder and shows the result. Raises when the file can't be made.
  void TestFtpClick();

  // The widgets tests and other windows reach.
  QLineEdit* PortEdit() const { return edtPort; }
  QLineEdit* DirectoryEdit() const { return edtDirectory; }
  QPushButton* TestFtpButton() const { return btnTestFtp; }
  QPushButton* OkButton() const { return btnOK; }
  QPushButton* CancelButton() const { return btnCancel; }

 private:
  QLineEdit* edtUserName;
  QLineEdit* edtPassword;
  QLineEdit* edtServer;
  QLineEdit* edtPort;
  QLineEdit* edtDirectory;
  QPushButton* btnTestFtp;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  TTransferOptions options_;
};

}  // namespace vantrel
