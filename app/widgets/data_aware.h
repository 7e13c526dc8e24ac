// What every data-aware control shares: field texts in the program's 8-bit
// code page, and the one place where a failure inside a control's own
// handler (a value the field refuses, a move the dataset refuses) goes.
//
// Controls show the field of the dataset's active record. Loading a row into
// a control never runs the control's OnChange: that runs only after the user
// changed the control. A line-edit-like control hands its text to the field
// when the dataset asks for pending values (at Post or before a move); a
// combo box, check box or spin box writes at once.
#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace classlib {
class TField;
}

namespace vantrel {

// The field's text, NULL as "".
QString FieldText(const classlib::TField* field);
// Stores `text` (an empty text stores NULL for fields other than strings).
void SetFieldText(classlib::TField* field, const QString& text);

// Receives exceptions from the controls' handlers; unset, they are logged.
using TDataAwareErrorHandler = std::function<void(std::exception_ptr)>;
void SetDataAwareErrorHandler(TDataAwareErrorHandler handler);
void HandleDataAwareError(std::exception_ptr error);

// Runs `body`; an exception goes to the installed handler.
template <typename F>
void DataAwareCall(F&& body) {
  try {
    body();
  } catch (...) {
    HandleDataAwareError(std::current_exception());
  }
}

}  // namespace vantrel
