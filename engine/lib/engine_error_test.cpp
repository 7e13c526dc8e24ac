/*
 * Checks that a raised engine error keeps its code, table name, line and column, and that
 * conversion to a code returns an engine error's own code but KORMEL_OSUNKNOWN for a foreign
 * exception.
 */
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kormel {
namespace {

TEST(EngineErrorContract, RaiseWithoutHandlerCarriesCodeAndContext) {
  try {
    RaiseEngineError(KORMEL_KEYORRECDELETED, TErrorContext{.TableName = "Machines", .Line = 3, .Column = 7});
    FAIL() << "no exception";
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_KEYORRECDELETED);
    EXPECT_EQ(e.ErrorTableName, "Machines");
    EXPECT_EQ(e.ErrorLine, 3);
    EXPECT_EQ(e.ErrorColumn, 7);
    // This must run inside the handler, because std::current_exception is null once no exception
    // is being handled.
    EXPECT_EQ(ConvertExceptionToCode(std::current_exception()), KORMEL_KEYORRECDELETED);
  }
}

TEST(EngineErrorContract, ForeignExceptionsAnswerAnUnknownOSError) {
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    EXPECT_EQ(ConvertExceptionToCode(std::current_exception()), KORMEL_OSUNKNOWN);
  }
}

}  // namespace
}  // namespace kormel
