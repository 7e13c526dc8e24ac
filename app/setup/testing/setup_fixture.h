// The program made in a temporary program folder (VANTREL_HOME), with the
// data-access components started and every message box answered and kept.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTcpServer>

#include <memory>
#include <string>
#include <vector>

#include "app/core/program_folder.h"
#include "app/core/settings_file.h"
#include "app/forms/message_box.h"
#include "app/setup/program.h"
#include "app/setup/vantrel_setup.h"
#include "app/tables/app_tables.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_table.h"
#include "engine/core/testing/temp_folder.h"

namespace vantrel::testing {

// A TCP port nobody listens on now.
inline int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

class SetupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("VANTREL_HOME", Folder().toUtf8());
    kormel::DataAccessStartup();
    SetMessageBoxHandler([this](const QString& text, TMessageIcon, TMessageButtons) {
      messages.push_back(text);
      return answer;
    });
  }
  void TearDown() override {
    program.reset();
    kormel::DataAccessShutdown();
    SetMessageBoxHandler(nullptr);
    qunsetenv("VANTREL_HOME");
  }

  QString Folder() const {
    return QString::fromStdString(folder.Path().substr(0, folder.Path().size() - 1));
  }
  TfrmVantrelSetup& Main() { return *program->frmVantrelSetup; }
  kormel::TKORMELTable& Machines() { return Main().MachineTable(); }

  // Makes the forms and runs the first show's steps.
  void Start() {
    program = std::make_unique<TVantrelProgram>();
    Main().FormShow();
  }

  // A machine row stored before the program starts (Machines made if needed).
  void AddMachine(const std::string& id, int commType, int tcpPort, bool autoStart,
                  const std::string& logPath = std::string()) {
    const std::string path = folder.Path().substr(0, folder.Path().size() - 1);
    ASSERT_TRUE(CheckTable(path, MachineFieldDefs(), MachineIndexDefs(), "Machines"));
    kormel::TKORMELTable t;
    t.SetTableName(folder.Path() + "Machines");
    t.Open();
    t.Append();
    t.FieldByName("MachineID")->SetAsString(id);
    // A Sam4s SPS 2000 prints over TCP/IP.
    t.FieldByName("Mfg")->SetAsInteger(1);
    t.FieldByName("Model")->SetAsInteger(9);
    for (const char* name : {"LogType", "CommPort"}) t.FieldByName(name)->SetAsInteger(0);
    t.FieldByName("CommType")->SetAsInteger(commType);
    t.FieldByName("TCPPort")->SetAsInteger(tcpPort);
    t.FieldByName("TCPAddress")->SetAsString("127.0.0.1");
    t.FieldByName("BaudRate")->SetAsInteger(9600);
    t.FieldByName("LogPath")->SetAsString(logPath.empty() ? folder.Path() + "Logs" : logPath);
    t.FieldByName("AutoStart")->SetAsBoolean(autoStart);
    t.FieldByName("FontName")->SetAsString("Courier New");
    t.FieldByName("FontSize")->SetAsInteger(10);
    t.Post();
  }

  kormel::testing::TTempFolder folder;
  std::unique_ptr<TVantrelProgram> program;
  std::vector<QString> messages;
  TMessageAnswer answer = TMessageAnswer::Ok;
};

}  // namespace vantrel::testing
