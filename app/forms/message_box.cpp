/*
 * Shows a message in a modal box, or passes it to an installed handler, which then gives the
 * answer. An exception takes the same way: its text is built first and then shown as an error.
 */
#include "app/forms/message_box.h"

#include <QGuiApplication>
#include <QMessageBox>

#include "app/core/code_page.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

// Created on first use, so a handler can be installed even while other globals are still being
// constructed.
TMessageBoxHandler& Handler() {
  static TMessageBoxHandler handler;
  return handler;
}

}  // namespace

TMessageAnswer ShowMessageBox(const QString& text, TMessageIcon icon, TMessageButtons buttons,
                              QWidget* parent) {
  if (Handler()) return Handler()(text, icon, buttons);
  QMessageBox box(parent);
  box.setWindowTitle(QGuiApplication::applicationDisplayName());
  box.setText(text);
  box.setIcon(icon == TMessageIcon::Information ? QMessageBox::Information
              : icon == TMessageIcon::Warning   ? QMessageBox::Warning
                                                : QMessageBox::Critical);
  if (buttons == TMessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Anything but Yes counts as No, closing the box with Escape included.
    return box.exec() == QMessageBox::Yes ? TMessageAnswer::Yes : TMessageAnswer::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return TMessageAnswer::Ok;
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
  // The moved-from handler has no defined content, so it is assigned at once.
  TMessageBoxHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

QString ExceptionMessage(std::exception_ptr error) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const classlib::Exception& e) {
    text = FromWindows1252(e.Message());
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown error");
  }
  // "boom" becomes "boom.", while "Stop!" stays, as "!" sorts before ".".
  if (!text.isEmpty() && text.back() > QChar('.')) text += '.';
  return text;
}

void ShowException(std::exception_ptr error, QWidget* parent) {
  try {
    // Rethrowing is the way to learn the type behind the pointer.
    std::rethrow_exception(error);
  } catch (const classlib::EAbort&) {
    return;
  } catch (...) {
  }
  ShowMessageBox(ExceptionMessage(error), TMessageIcon::Error, TMessageButtons::Ok, parent);
}

}  // namespace vantrel
