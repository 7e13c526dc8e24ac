/*
 * Drives the engine component through its public calls and reads the outcome back from the
 * TDataEngine that Handle() returns. The component is a process-wide object, so a test that needs
 * one makes it and lets it go again before the next test: as a local, in a unique_ptr, or between
 * DataAccessStartup and DataAccessShutdown, which also supply the default session. Settings go in
 * while the component is inactive, SetActive(true) fixes them and SetActive(false) frees them
 * again. Around that cycle the tests check clamping, activation order, closing of sessions,
 * session names and the hook events.
 */
#include "dataaccess/kormel_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "classlib/exceptions.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "dataaccess/kormel_session.h"
#include "dataaccess/testing/data_access_fixture.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/core/testing/temp_folder.h"

namespace kormel {
namespace {

using TExtension = TKORMELEngine::TExtension;

TEST(KORMELEngine, OwnsTheProcessEngineObject) {
  // Holds only while no earlier test in the process has left a component behind.
  EXPECT_EQ(GetEngineComponent(), nullptr);
  {
    TKORMELEngine component;
    EXPECT_EQ(GetEngineComponent(), &component);
    EXPECT_EQ(GetDataEngine(), component.Handle());
    // Only EDatabaseError is caught, so another exception type also fails the test, and FAIL()
    // leaves the test at once if the second constructor returns.
    try {
      TKORMELEngine second;
      FAIL() << "a second component was made";
    } catch (const classlib::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "An engine component already exists");
    }
    // The constructor that threw must not have touched the two globals. They still name the first
    // component, which goes on working.
    EXPECT_EQ(GetEngineComponent(), &component);
    EXPECT_EQ(GetDataEngine(), component.Handle());
  }
  // The inner scope has ended, so the destructor has run and must have cleared both globals.
  // Without that the next test could not make a component.
  EXPECT_EQ(GetEngineComponent(), nullptr);
  EXPECT_EQ(GetDataEngine(), nullptr);
}

// Each setting through the component into the engine object: the value the
// engine then holds (clamped, or the old one when the value is ignored).
TEST(KORMELEngine, SettingsArePassedOnWithTheirRules) {
  TKORMELEngine component;
  TDataEngine& engine = *component.Handle();
  EXPECT_EQ(component.EngineSignature(), "KORMEL_SIG");
  EXPECT_EQ(component.LockFileName(), "kormel.lck");
  EXPECT_STREQ(component.EngineVersion(), "4.29 Build 4");
  using C = TKORMELEngine;
  // Each row pairs a setter on the component with a reader on the engine object, so a value kept
  // only in the component would not pass. Readers return int64_t to let sizes, counts and booleans
  // share one expected column, with true read as 1. Rows run in order on one component: threshold
  // 150 is ignored and leaves the 1 already there, which holds only because that row comes before
  // the one that sets 100.
  const struct {
    const char* name;
    std::function<void(C&)> set;
    std::function<int64_t()> read;
    int64_t expected;
  } cases[] = {
      {"data size below minimum", [](C& c) { c.SetMaxTableDataBufferSize(100); },
       [&] { return engine.MaxDataBufferSize; }, 8192},
      {"data count below minimum", [](C& c) { c.SetMaxTableDataBufferCount(3); },
       [&] { return engine.MaxDataBufferCount; }, 16},
      {"index size below minimum", [](C& c) { c.SetMaxTableIndexBufferSize(1000); },
       [&] { return engine.MaxIndexBufferSize; }, 32768},
      {"index size above", [](C& c) { c.SetMaxTableIndexBufferSize(131072); },
       [&] { return engine.MaxIndexBufferSize; }, 131072},
      {"index count below minimum", [](C& c) { c.SetMaxTableIndexBufferCount(1); },
       [&] { return engine.MaxIndexBufferCount; }, 8},
      {"BLOB size below minimum", [](C& c) { c.SetMaxTableBlobBufferSize(1); },
       [&] { return engine.MaxBlobBufferSize; }, 8192},
      {"BLOB count below minimum", [](C& c) { c.SetMaxTableBlobBufferCount(1); },
       [&] { return engine.MaxBlobBufferCount; }, 32},
      {"threshold 150 ignored", [](C& c) { c.SetTableFilterIndexThreshhold(150); },
       [&] { return engine.FilterIndexThreshhold; }, 1},
      {"threshold 100", [](C& c) { c.SetTableFilterIndexThreshhold(100); },
       [&] { return engine.FilterIndexThreshhold; }, 100},
      {"read-lock count 0 ignored", [](C& c) { c.SetTableMaxReadLockCount(0); },
       [&] { return engine.MaxReadLockCount; }, 100},
      {"read wait", [](C& c) { c.SetTableReadLockWaitTime(9); },
       [&] { return engine.ReadLockWaitTime; }, 9},
      {"read retries", [](C& c) { c.SetTableReadLockRetryCount(7); },
       [&] { return engine.ReadLockRetries; }, 7},
      {"write wait", [](C& c) { c.SetTableWriteLockWaitTime(4); },
       [&] { return engine.WriteLockWaitTime; }, 4},
      {"write retries", [](C& c) { c.SetTableWriteLockRetryCount(10); },
       [&] { return engine.WriteLockRetries; }, 10},
      {"trans wait", [](C& c) { c.SetTableTransLockWaitTime(5); },
       [&] { return engine.TransLockWaitTime; }, 5},
      {"trans retries", [](C& c) { c.SetTableTransLockRetryCount(6); },
       [&] { return engine.TransLockRetries; }, 6},
      {"temp tables in database", [](C& c) { c.SetCreateTempTablesInDatabase(true); },
       [&] { return engine.TempTablesInDataDirectory; }, 1},
      {"large files", [](C& c) { c.SetLargeFileSupport(true); },
       [&] { return engine.LargeFileSupport; }, 1},
  };
  for (const auto& c : cases) {
    c.set(component);
    EXPECT_EQ(c.read(), c.expected) << c.name;
  }

  // The setting member is a reference to the engine's own string. The table is built before the
  // setters run, so a copy would still show the old extension when the loop compares it.
  const struct {
    TExtension which;
    const char* value;
    const std::string& setting;
    const char* expected;
  } extensions[] = {
      {TExtension::Data, "tbl", engine.DataExtension, ".tbl"},
      {TExtension::Index, ".tbl", engine.IndexExtension, ".tbl"},
      {TExtension::BlobTemp, ".tmb", engine.BlobTempExtension, ".tmb"},
  };
  // Extensions are stored with a leading dot: "tbl" becomes ".tbl", while ".tbl" stays as it is
  // and gets no second dot.
  for (const auto& x : extensions) {
    component.SetTableExtension(x.which, x.value);
    EXPECT_EQ(x.setting, x.expected) << x.value;
    EXPECT_EQ(component.TableExtension(x.which), x.expected);
  }

  // The digest is derived from the signature, so a new signature has to renew it too. A digest
  // left from KORMEL_SIG would no longer match the text.
  component.SetEngineSignature("OTHER_SIG");
  EXPECT_EQ(engine.Signature(), "OTHER_SIG");
  EXPECT_TRUE(SameMD5Digest(engine.SignatureDigest(), MD5DigestOfString("OTHER_SIG")));
}

TEST(KORMELEngine, ActivationInitializesAndResetsAndLocksTheSettings) {
  TKORMELEngine component;
  TDataEngine& engine = *component.Handle();
  // Both settings have to be made before SetActive(true), because the same calls are refused
  // afterwards.
  component.SetLockFileName("app.lck");
  component.SetLargeFileSupport(true);
  component.SetActive(true);
  EXPECT_TRUE(engine.Initialized);
  EXPECT_EQ(engine.LockFileName, "app.lck");
  // The expected value is 2^63 - 1, the largest signed 64-bit number. It goes with the large file
  // support switched on above.
  EXPECT_EQ(engine.FileLockByte, 9223372036854775807LL);

  // The calls are stored, not run, and capture the component by reference. Each gives a value
  // different from the current one, since an equal value would be accepted and would not throw.
  const std::function<void()> changes[] = {
      [&] { component.SetEngineSignature("X"); },
      [&] { component.SetLargeFileSupport(false); },
      [&] { component.SetLockFileName("x.lck"); },
      [&] { component.SetMaxTableDataBufferCount(100); },
      [&] { component.SetTableExtension(TExtension::Index, ".ix"); },
      [&] { component.SetTableReadLockWaitTime(9); },
  };
  for (const auto& change : changes) {
    try {
      change();
      ADD_FAILURE() << "change accepted while active";
    } catch (const classlib::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is active");
    }
  }
  // Setting a value it already has is no change.
  component.SetLargeFileSupport(true);
  // The extension is compared in its stored form with the dot, so "idx" counts as equal to the
  // current one. If the missing dot made it a change, this call would throw.
  component.SetTableExtension(TExtension::Index, "idx");
  // The refused SetEngineSignature("X") must have thrown before it stored anything.
  EXPECT_EQ(engine.Signature(), "KORMEL_SIG");

  // FilterRecordCounts is the component's own and changes at any time.
  component.FilterRecordCounts = false;
  EXPECT_FALSE(component.FilterRecordCounts);

  // After deactivation the settings are open again: the read wait time of 9, refused above, now
  // reaches the engine.
  component.SetActive(false);
  EXPECT_FALSE(engine.Initialized);
  component.SetTableReadLockWaitTime(9);
  EXPECT_EQ(engine.ReadLockWaitTime, 9);
}

// Deactivating (also by freeing the component while active) closes the
// sessions before the engine frees its file objects: a table still open in a
// session is closed through live objects and leaves no file held.
TEST(KORMELEngine, DeactivationClosesSessionsBeforeTheFilesGo) {
  // Declared before the loop so that the folder outlives both components and the files can still
  // be looked up after each has gone.
  testing::TTempFolder folder;
  TDataTable::Install();
  // The two passes share the folder but use different table names, "orders" and "kept", so the
  // second never meets files of the first.
  for (const bool byDestruction : {false, true}) {
    auto component = std::make_unique<TKORMELEngine>();
    // This reference is good only as long as the component lives. That is why the session and file
    // counts are checked just in the SetActive(false) branch, before reset(), and not after
    // destruction.
    TDataEngine& engine = *component->Handle();
    component->SetActive(true);
    // The session is started on the engine object itself, and neither it nor the directory and
    // table below are closed here. Closing them is left to the deactivation under test.
    TDataSession* session = engine.StartDataSession();
    TDataDirectory* directory =
        session->OpenDataDirectory("Db", folder.Path(), {.CompareNames = true});
    const std::string name = byDestruction ? "kept" : "orders";
    ASSERT_NE(directory->CreateDataTable(name, false, testing::SmallTableDefinition(false)),
              nullptr);
    if (byDestruction) {
      component.reset();
    } else {
      component->SetActive(false);
      EXPECT_EQ(engine.DataSessionCount(), 0);
      EXPECT_EQ(engine.Files().Count(false), 0);
      component.reset();
    }
    // Nothing of the table is held any more: its files can be deleted.
    for (const char* extension : {".dat", ".idx"})
      EXPECT_TRUE(DeleteOSFile(folder.File(name + extension))) << extension;
  }
}

TEST(KORMELEngine, StartUpMakesTheEngineAndTheDefaultSessionAndOpensNothing) {
  DataAccessStartup();
  TKORMELEngine* engine = GetEngineComponent();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(GetDataEngine(), engine->Handle());
  // Start-up only builds the objects. Neither the engine nor the default session is active until
  // something opens them.
  EXPECT_FALSE(engine->Active());
  ASSERT_EQ(engine->SessionCount(), 1);
  TKORMELSession* session = engine->DefaultSession();
  EXPECT_EQ(session->SessionName(), "Default");
  EXPECT_FALSE(session->Active());
  EXPECT_EQ(engine->FindSession(""), session);
  // Lookup by name ignores case, so "default" finds the session called "Default".
  EXPECT_EQ(engine->FindSession("default"), session);
  EXPECT_EQ(engine->FindSession("x"), nullptr);
  // For an unknown name FindSession answers null, whereas GetSessionByName throws, so its callers
  // need no null test.
  EXPECT_EQ(testing::DatabaseErrorOf([&] { engine->GetSessionByName("x"); }),
            "Session name 'x' is not valid");
  // The second start-up fails on the single-component rule and leaves the first component in
  // place, which the shutdown below then frees.
  EXPECT_EQ(testing::DatabaseErrorOf(DataAccessStartup), "An engine component already exists");
  DataAccessShutdown();
  EXPECT_EQ(GetEngineComponent(), nullptr);
  EXPECT_EQ(GetDataEngine(), nullptr);
}

// OnStartup runs before the engine initialises and OnShutdown after it
// reset; the sessions close newest first. A failure in OnStartup or in the
// initialisation leaves the engine inactive.
TEST(KORMELEngine, ActivationOrderAndFailures) {
  DataAccessStartup();
  TKORMELEngine& engine = *GetEngineComponent();
  std::vector<std::string> order;
  // The handlers record the state they see. "up" in the result proves that Active() was still
  // false when OnStartup ran, and "down" that it was already false in OnShutdown; the other two
  // texts would reveal a wrong order.
  engine.OnStartup = [&](TKORMELEngine* e) { order.push_back(e->Active() ? "up late" : "up"); };
  engine.OnShutdown = [&](TKORMELEngine* e) { order.push_back(e->Active() ? "down early" : "down"); };
  // Without owner: the engine component frees it.
  TKORMELSession& second = *new TKORMELSession(nullptr);
  second.SetSessionName("Second");
  for (TKORMELSession* s : {engine.DefaultSession(), &second})
    s->OnShutdown = [&](TKORMELSession* x) { order.push_back(x->SessionName()); };
  // Opening a session also activates the engine, which is what puts "up" first in the list.
  second.Open();  // opens the default session first
  EXPECT_TRUE(engine.DefaultSession()->Active());
  engine.SetActive(false);
  // Default opened before Second, so Second closes first. Both session handlers run before the
  // engine's own OnShutdown.
  EXPECT_EQ(order, (std::vector<std::string>{"up", "Second", "Default", "down"}));
  // Closing does not free a session, so the reference is still good here. It ends with
  // DataAccessShutdown.
  EXPECT_FALSE(second.Active());

  // An exception from the handler passes through SetActive with its type unchanged, and the engine
  // must not be left half active.
  engine.OnStartup = [](TKORMELEngine*) { throw std::runtime_error("no"); };
  EXPECT_THROW(engine.SetActive(true), std::runtime_error);
  EXPECT_FALSE(engine.Active());
  // The throwing handler has to go first, or the next attempt would fail there and never reach the
  // initialisation.
  engine.OnStartup = nullptr;
  // The setter takes a name with a path separator without complaint; the error comes only when
  // activation uses it.
  engine.SetLockFileName("a/b.lck");
  EXPECT_THROW(engine.SetActive(true), classlib::EDatabaseError);
  EXPECT_FALSE(engine.Active());
  DataAccessShutdown();
}

TEST(KORMELEngine, SessionNumbersAndNames) {
  DataAccessStartup();
  TKORMELEngine& engine = *GetEngineComponent();
  EXPECT_EQ(engine.TakeSessionNumber(), 0);
  EXPECT_EQ(engine.TakeSessionNumber(), 1);
  // Numbers are handed out lowest free first. With 0 and 1 taken, releasing 0 makes it the next
  // one given, and after that comes 2 because 1 is still in use. Releasing -1 has no effect.
  engine.ReleaseSessionNumber(0);
  engine.ReleaseSessionNumber(-1);
  EXPECT_EQ(engine.TakeSessionNumber(), 0);
  EXPECT_EQ(engine.TakeSessionNumber(), 2);

  // OpenSession makes the session if the name is new, opens it and activates the engine with it. A
  // second call that differs only in case returns the same object.
  TKORMELSession* other = engine.OpenSession("Other");
  EXPECT_TRUE(other->Active());
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(engine.OpenSession("OTHER"), other);
  classlib::TStringList names;
  engine.GetSessionNames(names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], "Default");
  EXPECT_EQ(names[1], "Other");
  TKORMELSession& third = *new TKORMELSession(nullptr);
  // The name check ignores case but the message quotes the text as given. The refused session
  // stays with the engine, which is why the count below is 3: Default, Other and this one.
  EXPECT_EQ(testing::DatabaseErrorOf([&] { third.SetSessionName("DEFAULT"); }),
            "Session name 'DEFAULT' already exists");
  EXPECT_EQ(engine.SessionCount(), 3);
  DataAccessShutdown();  // frees Other with the engine component
}

TEST(KORMELEngine, ValueTexts) {
  using E = TKORMELEngine;
  const TDateTime day = 45351;  // 2024-02-29
  // A TDateTime holds the day count in its whole part and the time of day as a fraction. 13:05:09
  // is 47109 seconds, and 47109 / 86400 is about 0.545.
  const TDateTime time = (13 * 3600 + 5 * 60 + 9) / 86400.0;
  // A quote inside the text is doubled, and a control character is taken out of the literal and
  // joined on by its code, so the carriage return becomes +#13+.
  EXPECT_EQ(E::QuotedSQLStr("it's\rok"), "'it''s'+#13+'ok'");
  EXPECT_EQ(E::QuotedSQLStr(std::string(300, 'a')), "'" + std::string(300, 'a') + "'");
  EXPECT_EQ(E::DateToAnsiStr(day), "2024-02-29");
  EXPECT_EQ(E::TimeToAnsiStr(time, true), "13:05:09");
  EXPECT_EQ(E::TimeToAnsiStr(time, false), "01:05:09 PM");
  EXPECT_EQ(E::DateTimeToAnsiStr(day + time, true), "2024-02-29 13:05:09");
  EXPECT_EQ(E::AnsiStrToDate("2024-02-29"), day);
  // Fractions of a day are not exact in binary, hence the tolerance: 1e-9 of a day is about 0.09
  // milliseconds, far below the one second the texts can show.
  EXPECT_NEAR(E::AnsiStrToTime("01:05:09 PM"), time, 1e-9);
  EXPECT_NEAR(E::AnsiStrToDateTime("2024-02-29 13:05:09"), day + time, 1e-9);
  EXPECT_EQ(E::BooleanToAnsiStr(true), "True");
  EXPECT_FALSE(E::AnsiStrToBoolean("fALSE"));
  EXPECT_EQ(E::FloatToAnsiStr(1.5L), "1.5");
  EXPECT_EQ(E::AnsiStrToFloat("-2.25"), -2.25L);
  // Currency values are integers scaled by 10000, so 123456 stands for 12.3456 and all four
  // decimals survive both ways.
  EXPECT_EQ(E::CurrToAnsiStr(123456), "12.3456");
  EXPECT_EQ(E::AnsiStrToCurr("12.3456"), 123456);

  // Each message quotes the rejected text. 2024-02-30 has the right form but names a day that does
  // not exist, so the reader checks the calendar and not just the pattern.
  const struct {
    std::function<void()> read;
    const char* message;
  } failures[] = {
      {[] { E::AnsiStrToDate("2024-02-30"); }, "'2024-02-30' is not a valid date"},
      {[] { E::AnsiStrToTime("25:00"); }, "'25:00' is not a valid time"},
      {[] { E::AnsiStrToDateTime("x"); }, "'x' is not a valid date and time"},
      {[] { E::AnsiStrToBoolean("yes"); }, "'yes' is not a valid boolean"},
  };
  for (const auto& f : failures) {
    try {
      f.read();
      ADD_FAILURE() << f.message;
    } catch (const classlib::EConvertError& e) {
      EXPECT_STREQ(e.what(), f.message);
    }
  }
  EXPECT_THROW(E::AnsiStrToFloat("1,x"), classlib::EConvertError);
}

TEST(KORMELEngine, WordListsAndTextIndexDefaults) {
  TKORMELEngine engine;
  classlib::TStringList stopWords;
  std::string space, include;
  TKORMELEngine::GetDefaultTextIndexParams(stopWords, space, include);
  EXPECT_EQ(stopWords.Count(), 22);
  // Characters 1 to 32, that is the control characters and the blank. The space set must begin
  // with exactly these, in this order; more may follow them.
  std::string controls;
  for (int c = 1; c <= 32; ++c) controls.push_back(static_cast<char>(c));
  EXPECT_EQ(space.substr(0, 32), controls);
  // The NUL character must not be among the characters that make up words.
  EXPECT_EQ(include.find('\0'), std::string::npos);
  EXPECT_NE(include.find('a'), std::string::npos);

  TKORMELStringList words;
  // Both the blank and the comma separate words, and the two blanks before "blue" must not produce
  // an empty word. The list comes back in alphabetical order, not in the order of the text.
  engine.BuildWordList("T", "F", "red,green  blue", words, " ,", "abcdefghijklmnopqrstuvwxyz",
                       false, false);
  ASSERT_EQ(words.Count(), 3);
  EXPECT_EQ(words[0], "blue");
  EXPECT_EQ(words[1], "green");
  EXPECT_EQ(words[2], "red");
}

// Each hook event: assigned, the engine calls it with the component as
// Sender; cleared, the built-in behaviour is back.
TEST(KORMELEngine, HookEventsRegisterAndClearTheEngineHooks) {
  TKORMELEngine engine;
  TDataEngine& e = *engine.Handle();
  std::vector<uint8_t> state;
  // Made while no event is assigned. The encrypt and decrypt rows need a real state, because their
  // second call goes to the built-in cipher.
  e.CryptoInit("key", 3, state);  // built-in state for the built-in cipher
  uint8_t block[8] = {};
  std::vector<uint8_t> out;
  std::string storage;
  TKORMELEngine* sender = nullptr;
  int calls = 0;
  // The handlers below hold this lambda by reference, and it holds sender and calls the same way.
  // Each row clears its event before the test ends, so the engine keeps no handler that refers to
  // locals already gone.
  auto mark = [&](TKORMELEngine* s) {
    sender = s;
    ++calls;
  };
  // In the decompress row only the decompress event is replaced. Compress is still the built-in
  // one there and yields valid packed data for the second call, which the built-in decompression
  // has to read.
  const struct {
    const char* name;
    std::function<void()> assign, clear, invoke;
  } hooks[] = {
      {"crypto init",
       [&] { engine.SetOnCryptoInit([&](TKORMELEngine* s, const void*, uint32_t, std::vector<uint8_t>&) { mark(s); }); },
       [&] { engine.SetOnCryptoInit(nullptr); }, [&] { std::vector<uint8_t> st; e.CryptoInit("k", 1, st); }},
      {"encrypt",
       [&] { engine.SetOnEncryptBlock([&](TKORMELEngine* s, void*, uint8_t*) { mark(s); }); },
       [&] { engine.SetOnEncryptBlock(nullptr); }, [&] { e.EncryptBlock(state.data(), block); }},
      {"decrypt",
       [&] { engine.SetOnDecryptBlock([&](TKORMELEngine* s, void*, uint8_t*) { mark(s); }); },
       [&] { engine.SetOnDecryptBlock(nullptr); }, [&] { e.DecryptBlock(state.data(), block); }},
      {"crypto reset", [&] { engine.SetOnCryptoReset([&](TKORMELEngine* s, void*) { mark(s); }); },
       [&] { engine.SetOnCryptoReset(nullptr); }, [&] { e.CryptoReset(state.data()); }},
      {"compress",
       [&] { engine.SetOnCompress([&](TKORMELEngine* s, const void*, uint32_t, uint8_t, std::vector<uint8_t>& o) { mark(s); o = {1}; }); },
       [&] { engine.SetOnCompress(nullptr); }, [&] { e.Compress("abc", 3, 6, out); }},
      {"decompress",
       [&] { engine.SetOnDecompress([&](TKORMELEngine* s, const void*, uint32_t, std::vector<uint8_t>& o) { mark(s); o = {1}; }); },
       [&] { engine.SetOnDecompress(nullptr); },
       [&] { std::vector<uint8_t> packed; e.Compress("abc", 3, 6, packed); e.Decompress(packed.data(), static_cast<uint32_t>(packed.size()), out); }},
      {"text filter",
       [&] { engine.SetOnTextIndexFilter([&](TKORMELEngine* s, const std::string&, const std::string&, std::string&) { mark(s); }); },
       [&] { engine.SetOnTextIndexFilter(nullptr); }, [&] { e.TextIndexFilter("T", "F", "text", storage); }},
      {"token filter",
       [&] { engine.SetOnTextIndexTokenFilter([&](TKORMELEngine* s, const std::string&, const std::string&, const std::string&, bool&) { mark(s); }); },
       [&] { engine.SetOnTextIndexTokenFilter(nullptr); }, [&] { e.TextIndexTokenFilter("T", "F", "word"); }},
  };
  for (const auto& hook : hooks) {
    // Reset for each hook, so that a count of 1 means this event fired exactly once and the sender
    // is not left from the row before.
    calls = 0;
    sender = nullptr;
    hook.assign();
    hook.invoke();
    EXPECT_EQ(calls, 1) << hook.name;
    EXPECT_EQ(sender, &engine) << hook.name;
    hook.clear();
    hook.invoke();  // built-in again
    // Still 1 after the second call: the cleared handler was not called again.
    EXPECT_EQ(calls, 1) << hook.name;
  }
  // The built-in compression works again after its event was cleared.
  std::vector<uint8_t> packed, unpacked;
  e.Compress("abcabcabc", 9, 6, packed);
  e.Decompress(packed.data(), static_cast<uint32_t>(packed.size()), unpacked);
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), "abcabcabc");
}

}  // namespace
}  // namespace kormel
