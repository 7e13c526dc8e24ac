// A temporary program folder for one test: $VANTREL_HOME points at it while
// the object lives, and the folder is removed afterwards.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vantrel::testkit {

class TempHome {
 public:
  TempHome() {
    // An empty path would be the current folder, which the other test
    // processes share: the test stops here instead.
    if (!dir_.isValid())
      throw std::runtime_error("cannot make a temporary folder: " +
                               dir_.errorString().toStdString());
    const QByteArray old = qgetenv("VANTREL_HOME");
    hadOld_ = !old.isNull();
    old_ = old;
    qputenv("VANTREL_HOME", dir_.path().toLocal8Bit());
  }
  ~TempHome() {
    if (hadOld_) qputenv("VANTREL_HOME", old_);
    else qunsetenv("VANTREL_HOME");
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  QString Path() const { return dir_.path(); }
  QString File(const QString& name) const { return dir_.path() + '/' + name; }

  static std::string ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
  }
  static void WriteAll(const QString& path, std::string_view bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }

 private:
  QTemporaryDir dir_;
  bool hadOld_ = false;
  QByteArray old_;
};

}  // namespace vantrel::testkit
