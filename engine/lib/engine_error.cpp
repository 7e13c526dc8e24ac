#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

#include <atomic>

namespace kormel {

namespace {
std::atomic<pRaiseErrorHandler> g_raise_handler{nullptr};
}  // namespace

void SetRaiseErrorHandler(pRaiseErrorHandler handler) { g_raise_handler.store(handler); }

void RaiseEngineError(uint16_t code, const TErrorContext& context) {
  if (pRaiseErrorHandler handler = g_raise_handler.load()) handler(code, context);
  // No engine object (or a handler that returned): raise with the bare code.
  EKORMELEngineError error(code, "KORMEL Engine Error # " + std::to_string(code));
  error.ErrorDatabaseName = context.DatabaseName;
  error.ErrorTableName = context.TableName;
  error.ErrorFieldName = context.FieldName;
  error.ErrorIndexName = context.IndexName;
  error.ErrorMessage = context.Message;
  error.ErrorLine = context.Line;
  error.ErrorColumn = context.Column;
  throw error;
}

void RaiseTextError(uint16_t code, const std::string& databaseName, const std::string& tableName,
                    std::string message, int32_t line, int32_t column) {
  TErrorContext context;
  context.DatabaseName = databaseName;
  context.TableName = tableName;
  if (message.size() > 255) message.resize(255);
  context.Message = std::move(message);
  context.Line = line;
  context.Column = column;
  RaiseEngineError(code, context);
}

uint16_t ConvertExceptionToCode(const std::exception_ptr& error) {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const EKORMELEngineError& e) {
    return e.ErrorCode;
  } catch (...) {
    return KORMEL_OSUNKNOWN;
  }
}

}  // namespace kormel
