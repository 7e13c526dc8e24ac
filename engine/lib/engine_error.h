// The engine's exception and the one road by which every engine failure is
// raised. The library sits below the engine core, so it cannot call the
// engine object's RaiseError directly: the core installs a raise handler at
// start-up, and library code raises through RaiseEngineError. Without a
// handler (library tests, no engine yet) an EKORMELEngineError is thrown with
// the bare code in its message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "classlib/exceptions.h"

namespace kormel {

// The names that give a failure its context. Remote, user, procedure and
// event names are always empty in this engine and so are not carried here.
struct TErrorContext {
  std::string DatabaseName;
  std::string TableName;
  std::string FieldName;
  std::string IndexName;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

class EKORMELEngineError : public classlib::EDatabaseError {
 public:
  EKORMELEngineError(uint16_t code, std::string message)
      : EDatabaseError(std::move(message)), ErrorCode(code) {}

  uint16_t ErrorCode;
  int32_t OSErrorCode = 0;
  int32_t SocketErrorCode = 0;
  std::string ErrorRemoteName;
  std::string ErrorUserName;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;
  std::string ErrorFieldName;
  std::string ErrorIndexName;
  std::string ErrorMessage;
  std::string ErrorProcedureName;
  std::string ErrorEventName;
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
};

// Must not return; it records the failure and throws EKORMELEngineError.
using pRaiseErrorHandler = void (*)(uint16_t code, const TErrorContext& context);

// Installed by the engine object when it is created, cleared when it is freed.
void SetRaiseErrorHandler(pRaiseErrorHandler handler);

[[noreturn]] void RaiseEngineError(uint16_t code, const TErrorContext& context = {});

// The error of a text being read (filter and SQL expressions, import data):
// code with the database and table names, the message cut to 255
// characters, and the line and column of the offending token.
[[noreturn]] void RaiseTextError(uint16_t code, const std::string& databaseName,
                                 const std::string& tableName, std::string message,
                                 int32_t line, int32_t column);

// The code of an engine error; 11047 for any other exception.
uint16_t ConvertExceptionToCode(const std::exception_ptr& error);

}  // namespace kormel
