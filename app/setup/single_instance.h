// One running program per user and program folder. The first start listens
// on a local socket named from both; a later start connects, hands over its
// command line, waits (half a minute at most) for the first one to answer
// that it was told (OnCmdLineReceived), and ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;

namespace vantrel {

// The socket name of this user and program folder.
QString InstanceName(const QString& programFolder);

class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit TSingleInstance(const QString& name, QObject* parent = nullptr);
  ~TSingleInstance() override;

  // True when this is the first start (it now listens); false when another
  // instance runs and has been handed `arguments`.
  bool Claim(const QStringList& arguments);

  std::function<void(const QStringList& arguments)> OnCmdLineReceived;

 private:
  void Accept();
  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace vantrel
