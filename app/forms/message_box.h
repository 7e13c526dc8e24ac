// Every message box of the program goes through here: modal, titled with the
// application's name, with an information, warning or error icon and either
// OK or Yes and No. Tests install a handler that answers instead of a user;
// while one is installed no box is shown.
//
// Exceptions that leave an event handler are shown the class library's way:
// the message in an error box, with "." added when its last character sorts
// after "."; an abort (classlib::EAbort) shows nothing.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace vantrel {

enum class TMessageIcon { Information, Warning, Error };
enum class TMessageButtons { Ok, YesNo };
enum class TMessageAnswer { Ok, Yes, No };

TMessageAnswer ShowMessageBox(const QString& text, TMessageIcon icon,
                              TMessageButtons buttons = TMessageButtons::Ok,
                              QWidget* parent = nullptr);

using TMessageBoxHandler =
    std::function<TMessageAnswer(const QString& text, TMessageIcon icon, TMessageButtons buttons)>;
// Installs `handler` (empty: show real boxes again) and answers the previous one.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

// The text the default handler shows for an exception.
QString ExceptionMessage(std::exception_ptr error);

// Shows the exception as the default handler does (nothing for an abort).
void ShowException(std::exception_ptr error, QWidget* parent = nullptr);

// Runs an event handler's body; an exception that leaves it is shown.
template <typename F>
void GuardedCall(F&& body, QWidget* parent = nullptr) {
  try {
    std::forward<F>(body)();
  } catch (...) {
    ShowException(std::current_exception(), parent);
  }
}

}  // namespace vantrel
