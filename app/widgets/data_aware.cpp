/*
 * Converts field values to and from control text in Windows-1252, and passes control failures to
 * one replaceable handler or, without one, to the Qt log.
 */
#include "app/widgets/data_aware.h"

#include <QDebug>

#include "app/core/code_page.h"
#include "classlib/dataset/fields.h"

namespace vantrel {

namespace {
// Built on first use, so it exists whenever a handler is installed.
TDataAwareErrorHandler& Handler() {
  static TDataAwareErrorHandler handler;
  return handler;
}
}  // namespace

QString FieldText(const classlib::TField* field) {
  if (field == nullptr || field->IsNull()) return QString();
  return FromWindows1252(field->AsString());
}

void SetFieldText(classlib::TField* field, const QString& text) {
  if (field == nullptr) return;
  const bool isString = field->DataType() == classlib::ftString ||
                        field->DataType() == classlib::ftFixedChar ||
                        field->DataType() == classlib::ftWideString || field->IsBlob();
  // Emptying a number field stores NULL, while a string or blob field gets an empty string.
  if (text.isEmpty() && !isString)
    field->Clear();
  else
    field->SetAsString(ToWindows1252(text));
}

void SetDataAwareErrorHandler(TDataAwareErrorHandler handler) { Handler() = std::move(handler); }

void HandleDataAwareError(std::exception_ptr error) {
  if (Handler()) {
    Handler()(error);
    return;
  }
  // Rethrowing is how the message is read from an exception_ptr.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qWarning("%s", e.what());
  } catch (...) {
    qWarning("unknown error in a data-aware control");
  }
}

}  // namespace vantrel
