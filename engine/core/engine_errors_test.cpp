/*
 * Checks how engine errors are formatted, recorded and thrown. Most tests raise through the
 * fixture's engine and then compare two results: the exception that was caught and the last-error
 * record left in the engine. Others go through the free function RaiseEngineError, which ends up
 * in the same record. One test runs two threads against each other, and the last walks the whole
 * range of codes to hold the message table to its placeholders and its size.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "classlib/exceptions.h"
#include "engine/core/data_engine.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

// The test framework builds a new fixture for each test, so each starts with an engine that has
// raised nothing yet.
class EngineErrors : public ::testing::Test {
 protected:
  // Raises through the engine and answers the exception.
  EKORMELEngineError Raise(uint16_t code, const TErrorContext& context) {
    try {
      engine_.RaiseError(code, context);
    } catch (const EKORMELEngineError& e) {
      // Returns a copy, which lets a test look at the exception after the handler has ended and
      // after further raises.
      return e;
    }
    // Marks the test as failed without stopping it; the return below then gives the caller an
    // exception with code 0 to compare.
    ADD_FAILURE() << "RaiseError returned";
    return EKORMELEngineError(0, "");
  }

  // RaiseEngineError takes no engine argument, yet the tests below find its errors in this
  // object's record.
  TDataEngine engine_;
};

// Each case uses the same context with every field set, so a wrong field in a table entry shows up
// as a wrong name in the text.
TEST_F(EngineErrors, MessagesAreFormattedFromTheRecordedContext) {
  const TErrorContext context{.DatabaseName = "Sales",
                              .TableName = "Orders",
                              .FieldName = "Amount",
                              .IndexName = "ByDate",
                              .Message = "expected operand",
                              .Line = 3,
                              .Column = 14};
  // The operating system error reads 0 because OSError is not called before the raise. The user
  // and the server are '' because TErrorContext raises pass no such names. Code 1 has no entry and
  // gives the general text.
  const struct {
    uint16_t code;
    const char* text;
  } cases[] = {
      {KORMEL_BOF, "Beginning of table 'Orders' unexpectedly encountered"},
      {KORMEL_DATABASEFULL, "The database 'Sales' is full and cannot contain any more tables"},
      {KORMEL_KEYVIOL, "Duplicate key found in the index 'ByDate' of the table 'Orders'"},
      {KORMEL_MINVALERR, "The value for the field 'Amount' in the table 'Orders' is below the minimum allowable value"},
      {KORMEL_INVALIDIDXDESC, "Invalid field number 'Amount' specified in the index 'ByDate' for the table 'Orders'"},
      {KORMEL_INVALIDFILTER, "Filter error for the table 'Orders' - expected operand at line 3, column 14"},
      {KORMEL_LOCKREADLOCK, "Cannot read lock the lock file for the database 'Sales'"},
      {KORMEL_OSENOMEM, "There is insufficient operating system memory available for the current operation"},
      {KORMEL_OSUNKNOWN, "An unknown operating system error 0 occurred with the table or backup file 'Orders'"},
      {KORMEL_IMPORTERROR, "An error occurred during the import into the table 'Orders' - expected operand"},
      {KORMEL_SQLPARSE, "SQL parsing error - expected operand at line 3, column 14"},
      {KORMEL_SQLEXEC, "SQL execution error - expected operand"},
      {KORMEL_SEARCHCOLREQD, "Invalid field 'Amount' specified for the index 'ByDate' in the table 'Orders'"},
      {KORMEL_COMPRESS, "Error compressing data"},
      {KORMEL_UNCOMPRESS, "Error uncompressing data"},
      {KORMEL_CANNOTLOADLDDRV, "The locale support for the table 'Orders' is not available or installed"},
      {KORMEL_REMOTENOTAUTH, "The user '' is not authorized to perform this operation with the database 'Sales' on the database server at ''"},
      {KORMEL_REMOTECALLBACK, "An unknown error occurred"},
      {1, "An unknown error occurred"},
  };
  for (const auto& c : cases) {
    const EKORMELEngineError e = Raise(c.code, context);
    EXPECT_EQ(e.ErrorCode, c.code);
    EXPECT_EQ(e.Message(), "KORMEL Engine Error # " + std::to_string(c.code) + " " + c.text);
    // The record outlives the exception, so asking again afterwards gives the same text without
    // the prefix.
    EXPECT_EQ(engine_.GetErrorString(c.code), c.text);
  }
}

TEST_F(EngineErrors, ExceptionCarriesItsContextAndRecordIsCleared) {
  EKORMELEngineError e = Raise(KORMEL_KEYVIOL, {.TableName = "Orders", .IndexName = "Primary"});
  EXPECT_EQ(e.ErrorCode, KORMEL_KEYVIOL);
  EXPECT_EQ(e.ErrorTableName, "Orders");
  EXPECT_EQ(e.ErrorIndexName, "Primary");
  EXPECT_EQ(e.ErrorFieldName, "");
  EXPECT_EQ(e.ErrorLine, 0);
  EXPECT_EQ(engine_.LastErrorNumber, KORMEL_KEYVIOL);

  // Gives no table or index, so both must come back empty and not as "Orders" and "Primary". The
  // line is kept in the exception although the template of 11950 has no place for it.
  e = Raise(KORMEL_SQLEXEC, {.Message = "boom", .Line = 2});
  EXPECT_EQ(engine_.LastErrorTableName, "");  // the previous names are gone
  EXPECT_EQ(engine_.LastErrorIndexName, "");
  EXPECT_EQ(e.ErrorLine, 2);
  EXPECT_EQ(e.Message(), "KORMEL Engine Error # 11950 SQL execution error - boom");
}

TEST_F(EngineErrors, EmptyNamesPercentSignsAndLongMessages) {
  EXPECT_EQ(Raise(KORMEL_RECNOTFOUND, {}).Message(), "KORMEL Engine Error # 8710 Record not found in the table ''");
  // A name is text, never a template.
  EXPECT_EQ(Raise(KORMEL_RECNOTFOUND, {.TableName = "100%s %u %%"}).Message(),
            "KORMEL Engine Error # 8710 Record not found in the table '100%s %u %%'");
  // Longer than both limits, 255 for a recorded name and 254 for the text.
  const std::string long_name(300, 'n');
  const EKORMELEngineError e = Raise(KORMEL_RECNOTFOUND, {.TableName = long_name});
  const std::string text = engine_.GetErrorString(KORMEL_RECNOTFOUND);
  EXPECT_EQ(text.size(), 254u);
  // The opening of the template takes 31 characters, so 223 of the 300 letters are left in the
  // text. The earlier cut of the name to 255 makes no difference here.
  EXPECT_EQ(text, ("Record not found in the table '" + long_name).substr(0, 254));
  EXPECT_EQ(e.Message(), "KORMEL Engine Error # 8710 " + text);
}

TEST_F(EngineErrors, PendingOperatingSystemErrorGoesToTheNextRaiseOnly) {
  SetLastOSError(OS_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(engine_.OSError(), KORMEL_OSEACCES);
  EKORMELEngineError e = Raise(KORMEL_OSEACCES, {.TableName = "Orders"});
  EXPECT_EQ(engine_.LastOSErrorNumber, KORMEL_OSEACCES);
  EXPECT_EQ(e.OSErrorCode, KORMEL_OSEACCES);
  // No OSError call comes before this second raise, so 0 must be recorded; the first raise has
  // used up the pending code.
  Raise(KORMEL_OSEACCES, {.TableName = "Orders"});
  EXPECT_EQ(engine_.LastOSErrorNumber, 0);

  SetLastOSError(OS_ERROR_LOCK_VIOLATION);  // not mapped: shows KORMEL_OSUNKNOWN itself
  EXPECT_EQ(engine_.OSError(), KORMEL_OSUNKNOWN);
  e = Raise(KORMEL_OSUNKNOWN, {.TableName = "Orders"});
  EXPECT_EQ(e.Message(),
            "KORMEL Engine Error # 11047 An unknown operating system error 11047 occurred with the "
            "table or backup file 'Orders'");
}

TEST_F(EngineErrors, LibraryRaisesGoThroughTheEngineAndForeignExceptionsAreUnknownOSErrors) {
  try {
    RaiseEngineError(KORMEL_TABLEEXISTS, {.TableName = "Orders"});
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.Message(), "KORMEL Engine Error # 13060 The table 'Orders' already exists");
    EXPECT_EQ(engine_.LastErrorNumber, KORMEL_TABLEEXISTS);
    EXPECT_EQ(ConvertExceptionToCode(std::current_exception()), KORMEL_TABLEEXISTS);
  }
  // An engine error is a database error of the class library.
  EXPECT_THROW(RaiseEngineError(KORMEL_LOCKED, {}), classlib::EDatabaseError);
  // The plus sign turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list.
  for (auto thrower : {+[] { throw classlib::EConvertError("'x' is not a valid integer value"); },
                       +[] { throw std::bad_alloc(); }}) {
    try {
      thrower();
    } catch (...) {
      EXPECT_EQ(ConvertExceptionToCode(std::current_exception()), KORMEL_OSUNKNOWN);
    }
  }
}

TEST_F(EngineErrors, ConcurrentRaisesEachCarryTheirOwnContext) {
  // The threads only count, and the single check comes after both have been joined.
  std::atomic<int> mismatches{0};
  auto raiser = [&](const std::string& table) {
    for (int i = 0; i < 300; ++i) {
      try {
        RaiseEngineError(KORMEL_TABLEOPEN, {.TableName = table});
      } catch (const EKORMELEngineError& e) {
        // Had the exception been filled outside the engine's section, "Alpha" could turn up in an
        // error raised for "Bravo". Both the field and the formatted text are compared, as they
        // are built separately.
        if (e.ErrorTableName != table ||
            e.Message() != "KORMEL Engine Error # 10031 The table '" + table + "' is already in use")
          ++mismatches;
      }
    }
  };
  std::thread a(raiser, "Alpha"), b(raiser, "Bravo");
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(EngineErrors, EveryCodeWithATextHasOneAndTemplatesMatchFieldCounts) {
  int with_text = 0;
  // The counter is wider than a code on purpose: a 16-bit one would wrap from 65535 to 0 and the
  // loop would never end.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const char* tmpl = EngineErrorTemplate(static_cast<uint16_t>(code));
    if (tmpl == nullptr) continue;
    ++with_text;
    // Formatting never leaves a placeholder behind.
    const std::string text = engine_.GetErrorString(static_cast<uint16_t>(code));
    EXPECT_EQ(text.find("%s"), std::string::npos) << code;
    EXPECT_EQ(text.find("%u"), std::string::npos) << code;
  }
  // Fixes the size of the table at 110 entries: 31 for database servers, codes 11276 to 11308, and
  // 79 others. Adding or removing an entry means changing this sum.
  EXPECT_EQ(with_text, 79 + 31);
}

}  // namespace
}  // namespace kormel
