// The engine's message table, the last-error record and the raise operation.
#include <algorithm>
#include <cstdio>

#include "engine/core/data_engine.h"

namespace kormel {

namespace {

// The record field that fills each placeholder, in placeholder order.
enum Field : uint8_t {
  // Must stay zero: an entry that names fewer than four fields has the rest of its Fields
  // zero-initialized, which makes them kNone, and GetErrorString inserts nothing for kNone.
  kNone,
  kRemote,
  kUser,
  kDatabase,
  kTable,
  kField,
  kIndex,
  kMessage,
  kProcedure,
  kEvent,
  // From here on the fields are numbers; GetErrorString turns them into decimal text itself,
  // because it picks the conversion by the field and not by the letter after "%".
  kLine,
  kColumn,
  kOSError,
};

// Ties an error code to its text and to the parts of the last-error record that belong in it. The
// fields stand in the order in which the placeholders appear in the text, so rewording a template
// so that its names change places means reordering Fields too.
struct MessageEntry {
  // The search key: FindEntry does a binary search on it, so a new entry has to go in at its
  // sorted position.
  uint16_t Code;
  // Only "%s" and "%u" are placeholders. Any other "%" is copied to the message as it is, and "%%"
  // is not reduced to one sign.
  const char* Template;
  // Four is the largest number of placeholders a template can fill, as in code 10051 with table,
  // message, line and column. GetErrorString repeats this 4 as its bound, so both have to change
  // together.
  Field Fields[4];
};

// Stands in for the text of a code without an entry, so raising such a code still gives a complete
// message.
constexpr const char* kUnknownError = "An unknown error occurred";
// Limits the formatted text alone; RaiseError puts its "KORMEL Engine Error # " prefix in front
// after the cut, so a whole exception message can be longer.
constexpr size_t kMaxMessageLength = 254;
// Applies to each name and to the message text separately, before anything is formatted.
constexpr size_t kMaxRecordedName = 255;

// Sorted by code.
constexpr MessageEntry kMessages[] = {
    {8705, "Beginning of table '%s' unexpectedly encountered", {kTable}},
    {8706, "End of table '%s' unexpectedly encountered", {kTable}},
    {8708, "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {kTable}},
    {8709, "No current record in the table '%s'", {kTable}},
    {8710, "Record not found in the table '%s'", {kTable}},
    {8711, "End of BLOB field in the table '%s' reached prematurely", {kTable}},
    {8961, "Header information corrupt in the table '%s'", {kTable}},
    {8962, "Data record buffers corrupt in the table '%s'", {kTable}},
    {8963, "BLOB block buffers corrupt in the table '%s'", {kTable}},
    {8965, "Index page buffers corrupt in the table '%s'", {kTable}},
    {9217, "Error reading from the table or backup file '%s'", {kTable}},
    {9218, "Error writing to the table or backup file '%s'", {kTable}},
    {9477, "Maximum record size exceeded in the table '%s'", {kTable}},
    {9479, "The table '%s' is full and cannot contain any more data", {kTable}},
    {9480, "The database '%s' is full and cannot contain any more tables", {kDatabase}},
    {9482, "Too many filters defined for the table '%s'", {kTable}},
    {9487, "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {kTable}},
    {9492, "Maximum or minimum limits on number of fields exceeded in the table '%s'", {kTable}},
    {9494, "Too many BLOBs opened in the table '%s'", {kTable}},
    {9498, "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {kTable}},
    {9729, "Duplicate key found in the index '%s' of the table '%s'", {kIndex, kTable}},
    {9730, "The value for the field '%s' in the table '%s' is below the minimum allowable value", {kField, kTable}},
    {9731, "The value for the field '%s' in the table '%s' is above the maximum allowable value", {kField, kTable}},
    {9732, "A value must be provided for the field '%s' in the table '%s'", {kField, kTable}},
    {9985, "Invalid field number or name '%s' specified for the table '%s'", {kField, kTable}},
    {9993, "A primary index is already defined for the table '%s' and cannot be added again", {kTable}},
    {9998, "Invalid BLOB offset into the table '%s' specified", {kTable}},
    {10000, "Invalid field definition specified for the field '%s' in the table '%s'", {kField, kTable}},
    {10006, "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {kField, kTable}},
    {10010, "The secondary index name is missing or not specified for the table '%s'", {kTable}},
    {10015, "Password provided for the table '%s' is invalid", {kTable}},
    {10022, "Invalid secondary index name '%s' specified for the table '%s'", {kIndex, kTable}},
    {10023, "Invalid field number '%s' specified in the index '%s' for the table '%s'", {kField, kIndex, kTable}},
    {10026, "Invalid key size specified in the index '%s' for the table '%s'", {kIndex, kTable}},
    {10027, "The secondary index '%s' already exists for the table '%s'", {kIndex, kTable}},
    {10029, "Invalid BLOB length in the table '%s'", {kTable}},
    {10030, "Invalid BLOB handle for the table '%s' specified", {kTable}},
    {10031, "The table '%s' is already in use", {kTable}},
    {10038, "Invalid or duplicate field name '%s' specified for the table '%s'", {kField, kTable}},
    {10050, "Invalid filter handle specified for the table '%s'", {kTable}},
    {10051, "Filter error for the table '%s' - %s at line %u, column %u", {kTable, kMessage, kLine, kColumn}},
    {10221, "Cannot read lock the lock file for the database '%s'", {kDatabase}},
    {10222, "Cannot read unlock the lock file for the database '%s'", {kDatabase}},
    {10223, "Cannot write lock the lock file for the database '%s'", {kDatabase}},
    {10224, "Cannot write unlock the lock file for the database '%s'", {kDatabase}},
    {10225, "Cannot read lock the table '%s'", {kTable}},
    {10226, "Cannot read unlock the table '%s'", {kTable}},
    {10227, "Cannot write lock the table '%s'", {kTable}},
    {10228, "Cannot write unlock the table '%s'", {kTable}},
    {10229, "Transaction cannot lock the database '%s'", {kDatabase}},
    {10230, "Transaction cannot unlock the database '%s'", {kDatabase}},
    {10241, "Cannot lock the table '%s'", {kTable}},
    {10242, "Cannot unlock the table or record in the table '%s'", {kTable}},
    {10253, "The table '%s' must be opened exclusively", {kTable}},
    {10258, "Cannot lock record in the table '%s'", {kTable}},
    {10498, "Insufficient rights to the table '%s', a password is required", {kTable}},
    {10753, "Invalid BLOB field '%s' specified for the table '%s'", {kField, kTable}},
    {11010, "Table or backup file '%s' does not exist", {kTable}},
    {11012, "Too many operating system files open while attempting to open the table '%s'", {kTable}},
    {11013, "Access denied to table or backup file '%s'", {kTable}},
    {11014, "Invalid operating system file handle for the table '%s'", {kTable}},
    {11016, "There is insufficient operating system memory available for the current operation", {}},
    {11023, "Access denied to logical operating system device for the table '%s'", {kTable}},
    {11025, "The table or backup file '%s' has been moved", {kTable}},
    {11047, "An unknown operating system error %u occurred with the table or backup file '%s'", {kOSError, kTable}},
    // Connections to a database server: this engine never raises these.
    {11276, "The connection to the database server at '%s' has been lost", {kRemote}},
    {11277, "The database server at '%s' requires an encrypted connection", {kRemote}},
    {11279, "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {kMessage, kRemote}},
    {11280, "A connection to the database server at '%s' cannot be established", {kRemote}},
    {11281, "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {kRemote}},
    {11282, "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {kRemote}},
    {11283, "A connection to the database server at '%s' cannot be established, the client address is blocked", {kRemote}},
    {11285, "A server callback error occurred for the database server at '%s'", {kRemote}},
    {11286, "A call to the database server at '%s' failed, the client engine version does not match the server", {kRemote}},
    {11287, "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {kRemote}},
    {11288, "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {kUser, kDatabase, kRemote}},
    {11289, "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {kUser, kRemote}},
    {11290, "The user name is either invalid or blank", {}},
    {11291, "The user '%s' does not exist on the database server at '%s'", {kUser, kRemote}},
    {11292, "The user '%s' already exists on the database server at '%s'", {kUser, kRemote}},
    {11293, "The database name or directory is either invalid or blank", {}},
    {11294, "The database '%s' does not exist on the database server at '%s'", {kDatabase, kRemote}},
    {11295, "The database '%s' already exists on the database server at '%s'", {kDatabase, kRemote}},
    {11296, "The database user name is either invalid or blank", {}},
    {11297, "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {kUser, kDatabase, kRemote}},
    {11298, "The database user '%s' already exists for the database '%s' on the database server at '%s'", {kUser, kDatabase, kRemote}},
    {11299, "The procedure name is either invalid or blank", {}},
    {11300, "The procedure '%s' does not exist on the database server at '%s'", {kProcedure, kRemote}},
    {11301, "The procedure '%s' already exists on the database server at '%s'", {kProcedure, kRemote}},
    {11302, "The procedure user name is either invalid or blank", {}},
    {11303, "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", {kUser, kDatabase, kRemote}},
    {11304, "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", {kUser, kDatabase, kRemote}},
    {11305, "The event name is either invalid or blank", {}},
    {11306, "The event '%s' does not exist on the database server at '%s'", {kEvent, kRemote}},
    {11307, "The event '%s' already exists on the database server at '%s'", {kEvent, kRemote}},
    {11308, "An invalid or unknown request was made to the database server at '%s'", {kRemote}},
    {11309, "An error occurred during the import into the table '%s' - %s", {kTable, kMessage}},
    {11310, "An error occurred during the export from the table '%s' - %s", {kTable, kMessage}},
    {11312, "An error occurred during the loading of a stream into the table '%s' - %s", {kTable, kMessage}},
    {11313, "An error occurred during the saving of the table '%s' to a stream - %s", {kTable, kMessage}},
    {11314, "An error occurred during a trigger on the table '%s' - %s", {kTable, kMessage}},
    {11949, "SQL parsing error - %s at line %u, column %u", {kMessage, kLine, kColumn}},
    {11950, "SQL execution error - %s", {kMessage}},
    {12035, "The table '%s' is not the correct version", {kTable}},
    {12036, "The table or backup file '%s' is not valid", {kTable}},
    {12292, "Invalid field '%s' specified for the index '%s' in the table '%s'", {kField, kIndex, kTable}},
    {13060, "The table '%s' already exists", {kTable}},
    {15001, "Error compressing data", {}},
    {15002, "Error uncompressing data", {}},
    {15878, "The locale support for the table '%s' is not available or installed", {kTable}},
};

// Returns a pointer into the constant table, valid for the life of the program, or null for a code
// without an entry.
const MessageEntry* FindEntry(uint16_t code) {
  const auto* end = std::end(kMessages);
  // Yields the first entry whose code is not below the one wanted, which is not yet a match: 8707
  // has no entry and lands on 8708, and 20000 lies above the last code and gives the end.
  const auto* it = std::lower_bound(std::begin(kMessages), end, code,
                                    [](const MessageEntry& e, uint16_t c) { return e.Code < c; });
  // The end test has to come first, since the end pointer must not be read. The comparison then
  // turns a near miss such as 8707 into null.
  return (it != end && it->Code == code) ? it : nullptr;
}

// Cuts a name to what the record keeps: 300 characters come back as the first 255, while 255 or
// fewer come back whole.
std::string Recorded(const std::string& name) {
  return name.size() > kMaxRecordedName ? name.substr(0, kMaxRecordedName) : name;
}

}  // namespace

// Takes no lock, as it reads only the constant table and not the last-error record. The result is
// the raw template with its placeholders still in it, or null when the code has no text.
const char* EngineErrorTemplate(uint16_t errorCode) {
  const MessageEntry* entry = FindEntry(errorCode);
  return entry != nullptr ? entry->Template : nullptr;
}

// Fills the template of the code from the last-error record, whatever code that record was made
// for. Asking for a code other than the last one raised therefore gives its text with the names of
// the last raise. For 9729 with index "ByDate" and table "Orders" recorded, the result is
// "Duplicate key found in the index 'ByDate' of the table 'Orders'".
std::string TDataEngine::GetErrorString(uint16_t errorCode) {
  // Keeps another thread's raise from replacing the names halfway through the text. RaiseError
  // calls this method while it holds the same section, so the section must let its own thread
  // enter again.
  TSectionLock lock(error_section_);
  const MessageEntry* entry = FindEntry(errorCode);
  if (entry == nullptr) return kUnknownError;
  // The template alone drives the formatting: a recorded name is inserted as
  // text and never read as a template (names may hold "%").
  std::string text;
  // Counts placeholders, not characters: the first one takes Fields[0], the second Fields[1], and
  // so on.
  size_t next_field = 0;
  for (const char* p = entry->Template; *p != '\0'; ++p) {
    // Looking one character ahead stays within the string: if "%" is the last character, p[1] is
    // the terminating zero, which matches neither letter, and the sign is copied.
    if (*p != '%' || (p[1] != 's' && p[1] != 'u')) {
      text += *p;
      continue;
    }
    // A fifth placeholder would find no field and be dropped from the text instead of reading past
    // the array.
    const Field field = next_field < 4 ? entry->Fields[next_field] : kNone;
    ++next_field;
    // Steps onto the letter of the placeholder; the loop's own increment then passes it, so
    // neither character reaches the message.
    ++p;
    switch (field) {
      case kRemote: text += LastErrorRemoteName; break;
      case kUser: text += LastErrorUserName; break;
      case kDatabase: text += LastErrorDatabaseName; break;
      case kTable: text += LastErrorTableName; break;
      case kField: text += LastErrorFieldName; break;
      case kIndex: text += LastErrorIndexName; break;
      case kMessage: text += LastErrorMessage; break;
      case kProcedure: text += LastErrorProcedureName; break;
      case kEvent: text += LastErrorEventName; break;
      // The cast makes the number unsigned, in line with "%u": a recorded line of -1 would show as
      // 4294967295.
      case kLine: text += std::to_string(static_cast<uint32_t>(LastErrorLine)); break;
      case kColumn: text += std::to_string(static_cast<uint32_t>(LastErrorColumn)); break;
      // This is the engine code that OSError stored, not the number the operating system gave. It
      // is 0 when no OSError call came before the raise.
      case kOSError: text += std::to_string(static_cast<uint32_t>(LastOSErrorNumber)); break;
      case kNone: break;
    }
  }
  // The cut comes after the names are in place, so a long name can push out the rest of the
  // template. With a 255-character table name, code 8710 makes 31 + 255 + 1 = 287 characters; the
  // first 254 are kept, and the closing quote is lost.
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  return text;
}

// Meant to be called right after a failed system operation. It returns the matching engine code
// for the caller to raise and also leaves it pending, so that the next RaiseError records it as
// the operating system error.
uint16_t TDataEngine::OSError() {
  // Converted before the section is entered, so that nothing the lock does comes between the
  // failed operation and the reading of its error.
  const uint16_t code = OSErrorToEngineError();
  TSectionLock lock(error_section_);
  // There is one pending value for the engine, not a queue: a second call before a raise replaces
  // the first.
  pending_os_error_ = code;
  return code;
}

// Rewrites the whole last-error record, formats the message from it, copies it into an exception
// and throws; it never returns normally. The order matters, because GetErrorString reads the
// record and not the parameters. Every field is assigned, even from an empty argument, so nothing
// of an earlier error shows up in this one.
void TDataEngine::RaiseError(uint16_t errorCode, const std::string& errorRemoteName,
                             const std::string& errorUserName, const std::string& errorDatabaseName,
                             const std::string& errorTableName, const std::string& errorFieldName,
                             const std::string& errorIndexName, const std::string& errorMessage,
                             const std::string& errorProcedureName,
                             const std::string& errorScheduledEventName, int32_t errorLine,
                             int32_t errorColumn) {
  // Held until the exception has left: the exception always carries the
  // context of its own raise.
  TSectionLock lock(error_section_);
  LastErrorNumber = errorCode;
  // Moves the pending code into the record, where both the message text and the exception pick it
  // up.
  LastOSErrorNumber = pending_os_error_;
  LastSocketErrorNumber = 0;
  // The names are stored as copies cut to the limit, so the record does not depend on the caller's
  // strings after the throw.
  LastErrorRemoteName = Recorded(errorRemoteName);
  LastErrorUserName = Recorded(errorUserName);
  LastErrorDatabaseName = Recorded(errorDatabaseName);
  LastErrorTableName = Recorded(errorTableName);
  LastErrorFieldName = Recorded(errorFieldName);
  LastErrorIndexName = Recorded(errorIndexName);
  LastErrorMessage = Recorded(errorMessage);
  LastErrorProcedureName = Recorded(errorProcedureName);
  LastErrorEventName = Recorded(errorScheduledEventName);
  LastErrorLine = errorLine;
  LastErrorColumn = errorColumn;
  // Uses up the pending code, so that a later raise with no system failure behind it records 0 and
  // not this old value.
  pending_os_error_ = 0;

  // Needs the record complete at this point. The result reads, for example, "KORMEL Engine Error #
  // 11950 SQL execution error - boom".
  EKORMELEngineError error(errorCode,
                           "KORMEL Engine Error # " + std::to_string(errorCode) + " " +
                               GetErrorString(errorCode));
  // The exception is filled from the record and not from the parameters, so both hold the same
  // shortened names. Afterwards it has its own values, and a handler can read them even when
  // another thread has already raised the next error.
  error.OSErrorCode = LastOSErrorNumber;
  error.SocketErrorCode = LastSocketErrorNumber;
  error.ErrorRemoteName = LastErrorRemoteName;
  error.ErrorUserName = LastErrorUserName;
  error.ErrorDatabaseName = LastErrorDatabaseName;
  error.ErrorTableName = LastErrorTableName;
  error.ErrorFieldName = LastErrorFieldName;
  error.ErrorIndexName = LastErrorIndexName;
  error.ErrorMessage = LastErrorMessage;
  error.ErrorProcedureName = LastErrorProcedureName;
  error.ErrorEventName = LastErrorEventName;
  error.ErrorLine = LastErrorLine;
  error.ErrorColumn = LastErrorColumn;
  // The exception object is made from the local one before the lock goes out of scope. The section
  // is left while the stack unwinds, so it is free again by the time a handler outside runs.
  throw error;
}

// The short form for errors inside the engine. It leaves the remote, user, procedure and event
// names empty, so a template that asks for one of them shows '' in its place.
void TDataEngine::RaiseError(uint16_t errorCode, const TErrorContext& context) {
  RaiseError(errorCode, "", "", context.DatabaseName, context.TableName, context.FieldName,
             context.IndexName, context.Message, "", "", context.Line, context.Column);
}

}  // namespace kormel
