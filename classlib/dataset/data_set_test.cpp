/*
 * Exercises a dataset through TMemoryDataSet: state changes, event order, error handlers, the
 * record window, disabled controls, bookmarks, searches, filters and destruction. Several tests
 * run a table of cases, each on a new dataset, and compare the state, event list or record count
 * that results. FillNumbered supplies records with IDs from 1 upwards, so an ID tells which record
 * is active. Recording links attached through a data source set the size of the window and show
 * which notifications arrive.
 */
#include "classlib/dataset/data_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "classlib/dataset/testing/data_set_fixture.h"

namespace classlib::testing {
namespace {

using State = TDataSetState;

enum class Start { Inactive, Browse, Empty, Edit, Insert };

// An Inactive start has field definitions but is never opened. Empty is open without records, and
// the remaining starts have three, with Edit and Insert acting on the first.
void Prepare(TMemoryDataSet& ds, Start start) {
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 10);
  if (start == Start::Inactive) return;
  FillNumbered(ds, start == Start::Empty ? 0 : 3);
  if (start == Start::Edit) ds.Edit();
  if (start == Start::Insert) ds.Insert();
}

TEST(DataSetStates, OperationByStateGivesStateOrError) {
  struct Case {
    Start start;
    const char* op;
    std::function<void(TDataSet&)> run;
    const char* expected;  // state name or "error"
  };
  const auto edit = [](TDataSet& d) { d.Edit(); };
  const auto insert = [](TDataSet& d) { d.Insert(); };
  const auto append = [](TDataSet& d) { d.Append(); };
  const auto post = [](TDataSet& d) { d.Post(); };
  const auto cancel = [](TDataSet& d) { d.Cancel(); };
  const auto del = [](TDataSet& d) { d.Delete(); };
  const auto next = [](TDataSet& d) { d.Next(); };
  // Some results come from early exits. Cancel returns without checking for an open dataset, Edit
  // on an empty dataset becomes Insert, and Delete during an insert only cancels it. Append from
  // an insert passes CheckBrowseMode, which cancels the untouched row before a new one is opened.
  const Case cases[] = {
      {Start::Inactive, "Edit", edit, "error"},     {Start::Inactive, "Insert", insert, "error"},
      {Start::Inactive, "Post", post, "error"},     {Start::Inactive, "Cancel", cancel, "inactive"},
      {Start::Inactive, "Delete", del, "error"},    {Start::Inactive, "Next", next, "error"},
      {Start::Browse, "Edit", edit, "edit"},        {Start::Browse, "Insert", insert, "insert"},
      {Start::Browse, "Append", append, "insert"},  {Start::Browse, "Post", post, "error"},
      {Start::Browse, "Cancel", cancel, "browse"},  {Start::Browse, "Delete", del, "browse"},
      {Start::Empty, "Edit", edit, "insert"},       {Start::Empty, "Delete", del, "error"},
      {Start::Edit, "Edit", edit, "edit"},          {Start::Edit, "Insert", insert, "insert"},
      {Start::Edit, "Post", post, "browse"},        {Start::Edit, "Cancel", cancel, "browse"},
      {Start::Edit, "Delete", del, "browse"},       {Start::Edit, "Next", next, "browse"},
      {Start::Insert, "Post", post, "browse"},      {Start::Insert, "Cancel", cancel, "browse"},
      {Start::Insert, "Delete", del, "browse"},     {Start::Insert, "Append", append, "insert"},
  };
  for (const Case& c : cases) {
    TMemoryDataSet ds;
    Prepare(ds, c.start);
    std::string got;
    // Only a database error is turned into a result; an exception of an unrelated type escapes and
    // fails the test.
    try {
      c.run(ds);
      got = ds.State() == State::dsInactive ? "inactive"
            : ds.State() == State::dsBrowse ? "browse"
            : ds.State() == State::dsEdit   ? "edit"
            : ds.State() == State::dsInsert ? "insert"
                                            : "other";
    } catch (const EDatabaseError&) {
      got = "error";
    }
    // The start is printed as its number, since a scoped enum has no stream output of its own.
    EXPECT_EQ(got, c.expected) << "start " << static_cast<int>(c.start) << " op " << c.op;
  }
}

TEST(DataSetEvents, EachOperationFiresItsEventsAndLinkNotificationsInOrder) {
  using F = TMemoryDataSet::TFailure;
  struct Case {
    const char* name;
    std::function<void(TMemoryDataSet&)> setup;
    std::function<void(TMemoryDataSet&, TEventLog&)> run;
    const char* expected;
  };
  const auto none = [](TMemoryDataSet&) {};
  // Assigning a field marks the edit as modified, which makes a later move post it instead of
  // cancelling it.
  const auto modify = [](TMemoryDataSet& d) {
    d.Edit();
    d.FieldByName("Name")->SetAsString("x");
  };
  // Builds a step that arms one fault and tells the logging handler how to answer it. The returned
  // lambda copies its captures, because it outlives the parameters of this call.
  const auto failing = [](F failure, TDataAction action, std::function<void(TDataSet&)> op) {
    return [=](TMemoryDataSet& d, TEventLog& log) {
      d.FailNext(failure);
      log.error_action = action;
      op(d);
    };
  };
  const auto post = [](TDataSet& d) { d.Post(); };
  // Three rules can be read from the lists. A retry repeats only the internal operation, so
  // BeforePost appears once. A state change reaches the links before the refreshed rows do, as
  // link:Editing comes before link:DataSetChanged. A move settles a pending edit completely before
  // its own BeforeScroll.
  const Case cases[] = {
      {"Edit", none, [](TMemoryDataSet& d, TEventLog&) { d.Edit(); },
       "BeforeEdit,link:Editing,link:RecordChanged,AfterEdit"},
      {"Insert", none, [](TMemoryDataSet& d, TEventLog&) { d.Insert(); },
       "BeforeInsert,BeforeScroll,link:Editing,OnNewRecord,link:DataSetChanged,AfterInsert,"
       "AfterScroll"},
      {"Append", none, [](TMemoryDataSet& d, TEventLog&) { d.Append(); },
       "BeforeInsert,BeforeScroll,link:Editing,OnNewRecord,link:DataSetChanged,AfterInsert,"
       "AfterScroll"},
      {"Post", modify, [](TMemoryDataSet& d, TEventLog&) { d.Post(); },
       "BeforePost,link:Editing,link:DataSetChanged,AfterPost"},
      {"Post of an insert", [](TMemoryDataSet& d) { d.Insert(); },
       [](TMemoryDataSet& d, TEventLog&) { d.Post(); },
       "BeforePost,link:Editing,link:DataSetChanged,AfterPost"},
      {"Post failing, retried", modify, failing(F::fPost, TDataAction::daRetry, post),
       "BeforePost,PostError,link:Editing,link:DataSetChanged,AfterPost"},
      {"Post failing, aborted", modify, failing(F::fPost, TDataAction::daAbort, post),
       "BeforePost,PostError,abort"},
      {"Post failing", modify, failing(F::fPost, TDataAction::daFail, post),
       "BeforePost,PostError,error"},
      {"Edit failing, retried", none,
       failing(F::fEdit, TDataAction::daRetry, [](TDataSet& d) { d.Edit(); }),
       "BeforeEdit,EditError,link:Editing,link:RecordChanged,AfterEdit"},
      {"Delete failing", none,
       failing(F::fDelete, TDataAction::daFail, [](TDataSet& d) { d.Delete(); }),
       "BeforeDelete,BeforeScroll,DeleteError,error"},
      {"Cancel insert", [](TMemoryDataSet& d) { d.Insert(); },
       [](TMemoryDataSet& d, TEventLog&) { d.Cancel(); },
       "BeforeCancel,link:Editing,link:DataSetChanged,AfterCancel,AfterScroll"},
      {"Delete", none, [](TMemoryDataSet& d, TEventLog&) { d.Delete(); },
       "BeforeDelete,BeforeScroll,link:DataSetChanged,AfterDelete,AfterScroll"},
      {"Next", none, [](TMemoryDataSet& d, TEventLog&) { d.Next(); },
       "BeforeScroll,link:Scrolled,AfterScroll"},
      {"First", none, [](TMemoryDataSet& d, TEventLog&) { d.First(); },
       "BeforeScroll,link:DataSetChanged,AfterScroll"},
      {"GotoBookmark", none,
       [](TMemoryDataSet& d, TEventLog&) { d.GotoBookmark(d.GetBookmark()); },
       "BeforeScroll,link:DataSetChanged,AfterScroll"},
      {"Next posts a modified edit", modify, [](TMemoryDataSet& d, TEventLog&) { d.Next(); },
       "BeforePost,link:Editing,link:DataSetChanged,AfterPost,BeforeScroll,link:Scrolled,"
       "AfterScroll"},
      {"Next cancels an unmodified edit", [](TMemoryDataSet& d) { d.Edit(); },
       [](TMemoryDataSet& d, TEventLog&) { d.Next(); },
       "BeforeCancel,link:Editing,link:DataSetChanged,AfterCancel,BeforeScroll,link:Scrolled,"
       "AfterScroll"},
      {"Refresh", none, [](TMemoryDataSet& d, TEventLog&) { d.Refresh(); },
       "BeforeRefresh,link:DataSetChanged,AfterRefresh"},
      {"Close", none, [](TMemoryDataSet& d, TEventLog&) { d.Close(); },
       "BeforeClose,link:Active,AfterClose"},
      {"Open", [](TMemoryDataSet& d) { d.Close(); },
       [](TMemoryDataSet& d, TEventLog&) { d.Open(); },
       "BeforeOpen,link:Active,link:DataSetChanged,AfterOpen,AfterScroll"},
  };
  for (const Case& c : cases) {
    TMemoryDataSet ds;
    FillNumbered(ds, 3);
    TDataSource source;
    source.SetDataSet(&ds);
    c.setup(ds);
    // Attached after the setup step, so that the events of preparing the dataset stay out of the
    // list.
    TEventLog log(ds);
    TRecordingLink link(&log);
    link.SetDataSource(&source);
    // Discards whatever connecting the link has logged, so the list begins with the operation
    // under test.
    log.Take();
    // An exception is logged as the last entry, which also shows that no After event followed it.
    try {
      c.run(ds, log);
    } catch (const EAbort&) {
      log.Add("abort");
    } catch (const EDatabaseError&) {
      log.Add("error");
    }
    EXPECT_EQ(log.Take(), c.expected) << c.name;
  }
}

TEST(DataSetEvents, ErrorHandlersFailAbortOrRetry) {
  using F = TMemoryDataSet::TFailure;
  struct Case {
    F failure;
    TDataAction action;
    const char* outcome;  // "error", "abort" or "done"
    State state;
    int stored;
  };
  // A failed post stays in the insert state with three stored records, while a retried one ends in
  // browse mode with four. A failed edit never leaves browse mode. A retried delete leaves two
  // records.
  const Case cases[] = {
      {F::fPost, TDataAction::daFail, "error", State::dsInsert, 3},
      {F::fPost, TDataAction::daAbort, "abort", State::dsInsert, 3},
      {F::fPost, TDataAction::daRetry, "done", State::dsBrowse, 4},
      {F::fEdit, TDataAction::daFail, "error", State::dsBrowse, 3},
      {F::fEdit, TDataAction::daAbort, "abort", State::dsBrowse, 3},
      {F::fEdit, TDataAction::daRetry, "done", State::dsEdit, 3},
      {F::fDelete, TDataAction::daFail, "error", State::dsBrowse, 3},
      {F::fDelete, TDataAction::daRetry, "done", State::dsBrowse, 2},
  };
  for (const Case& c : cases) {
    TMemoryDataSet ds;
    FillNumbered(ds, 3);
    int calls = 0;
    auto handler = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
      // One call is expected even for daRetry: the fault is used up by the first attempt, so the
      // second succeeds without asking again.
      ++calls;
      EXPECT_EQ(e.Message(), "Injected failure");
      action = c.action;
    };
    ds.OnPostError = ds.OnEditError = ds.OnDeleteError = handler;
    // The post cases use an insert, so that success shows in the stored count as well as in the
    // state.
    if (c.failure == F::fPost) {
      ds.Insert();
      ds.FieldByName("Name")->SetAsString("kept");
    }
    ds.FailNext(c.failure);
    std::string outcome = "done";
    try {
      if (c.failure == F::fPost) ds.Post();
      if (c.failure == F::fEdit) ds.Edit();
      if (c.failure == F::fDelete) ds.Delete();
    } catch (const EAbort&) {
      outcome = "abort";
    } catch (const EDatabaseError&) {
      outcome = "error";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ds.State(), c.state);
    EXPECT_EQ(ds.StoredCount(), c.stored);
    // The user has to be able to correct the row and post again, so the typed value must survive
    // the failure.
    if (c.failure == F::fPost && c.state == State::dsInsert) {
      EXPECT_EQ(ds.FieldByName("Name")->AsString(), "kept");
    }
  }
}

TEST(DataSetEvents, AbortInBeforePostKeepsStateAndValues) {
  TMemoryDataSet ds;
  FillNumbered(ds, 2);
  // An exception from BeforePost leaves Post before InternalPost and before any state change.
  ds.BeforePost = [](TDataSet*) { throw EAbort(); };
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("changed");
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), State::dsEdit);
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "changed");
  // The stored name still begins with the N it was filled with, although the field already reads
  // as changed.
  EXPECT_EQ(ds.StoredImage(0, 2)[0], 'N');
  // A move must not lose the edit either: it posts, and the post refuses.
  EXPECT_THROW(ds.Next(), EAbort);
  // Next goes through CheckBrowseMode, whose Post raises again before the window moves.
  EXPECT_EQ(ds.State(), State::dsEdit);
  ds.BeforePost = nullptr;
  ds.Post();
  // With the handler gone the same edit can be posted, and the first letter of the new name
  // reaches the store.
  EXPECT_EQ(ds.StoredImage(0, 2)[0], 'c');
}

TEST(DataSetEvents, HandlersMayReenterInsertPostAndCancel) {
  TMemoryDataSet ds;
  FillNumbered(ds, 2);
  // A failed validation aborts the post; a retrying AfterInsert starts the
  // next row; an AfterPost that inserts leaves the dataset inserting.
  int inserts = 0;
  // The handler posts the row while the outer Insert is still running, so Insert returns in browse
  // mode with a third record stored. The counter limits this to the first insert.
  ds.AfterInsert = [&](TDataSet* d) {
    if (++inserts == 1) {
      d->FieldByName("ID")->SetAsInteger(10);
      d->Post();
    }
  };
  ds.Insert();
  EXPECT_EQ(ds.State(), State::dsBrowse);
  EXPECT_EQ(ds.StoredCount(), 3);
  ds.AfterInsert = nullptr;
  // AfterPost is the last step of Post, so nothing resets the insert state that the handler
  // starts.
  ds.AfterPost = [](TDataSet* d) { d->Insert(); };
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("y");
  ds.Post();
  EXPECT_EQ(ds.State(), State::dsInsert);
  ds.AfterPost = nullptr;
  ds.OnNewRecord = [](TDataSet*) { throw EAbort(); };
  // Ends the insert left open by the AfterPost handler, so the next Insert starts from browse
  // mode.
  ds.Cancel();
  EXPECT_THROW(ds.Insert(), EAbort);
  // The exception from OnNewRecord removes the new row again, so neither the state nor the stored
  // count shows a trace of it.
  EXPECT_EQ(ds.State(), State::dsBrowse);
  EXPECT_EQ(ds.StoredCount(), 3);
}

// Walks a window over 50 records with links of 1, 5 and 20 rows against an
// index into the stored order.
TEST(DataSetWindow, MovesMatchAnOracleForEveryBufferCount) {
  for (int bufferCount : {1, 5, 20}) {
    TMemoryDataSet ds;
    FillNumbered(ds, 50);
    TDataSource source;
    source.SetDataSet(&ds);
    TRecordingLink grid;
    grid.SetBufferCount(bufferCount);
    grid.SetDataSource(&source);
    TRecordingLink editor;  // one row: always the active record
    editor.SetDataSource(&source);
    // The oracle is this list of IDs together with cur, the index at which the active record
    // should be. Each step changes the dataset and cur separately, and then the two are compared.
    std::vector<uint32_t> ids = ds.StoredIds();
    int cur = 0;
    // A fixed seed for each window size makes a failing walk repeatable.
    std::mt19937 rng(1234 + bufferCount);
    // A failed ASSERT leaves only this lambda, so the walk goes on, and the trace names the step
    // and the window size.
    auto check = [&](const std::string& step) {
      SCOPED_TRACE(step + " with " + std::to_string(bufferCount) + " rows");
      const int n = static_cast<int>(ids.size());
      ASSERT_EQ(ds.BufferCount(), bufferCount);
      // The window has to be full whenever there are enough records, also right at the end of the
      // data.
      ASSERT_EQ(ds.WindowRecordCount(), std::min(bufferCount, n));
      // Index of the record in the top row: with cur 10 and active row 2, the rows have to start
      // at index 8.
      const int first = cur - ds.ActiveRecord();
      ASSERT_GE(first, 0);
      for (int r = 0; r < ds.WindowRecordCount(); ++r)
        ASSERT_EQ(ds.WindowId(r), ids[static_cast<size_t>(first + r)]) << "row " << r;
      ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), static_cast<int>(ids[static_cast<size_t>(cur)]));
      // The grid draws every row it shows by switching ActiveRecord.
      const int active = grid.ActiveRecord();
      ASSERT_GE(active, 0);
      ASSERT_LT(active, bufferCount);
      for (int r = 0; r < grid.RecordCount(); ++r) {
        grid.SetActiveRecord(r);
        ASSERT_EQ(ds.FieldByName("ID")->AsInteger(),
                  static_cast<int>(ids[static_cast<size_t>(cur - active + r)]));
      }
      // Drawing moved the dataset's active row along, so it has to be put back before the next
      // step.
      grid.SetActiveRecord(active);
      // The one-row link sees a window of its own inside the larger one, and its single row has to
      // follow the active record.
      ASSERT_EQ(editor.ActiveRecord(), 0);
      ASSERT_EQ(editor.RecordCount(), 1);
    };
    check("open");
    for (int step = 0; step < 300; ++step) {
      const int n = static_cast<int>(ids.size());
      // Two of the eight values mean Next, which makes the walk drift forward and scroll the
      // window more often.
      switch (rng() % 8) {
        case 0: ds.First(); cur = 0; check("First"); break;
        case 1: ds.Last(); cur = n - 1; check("Last"); break;
        case 2: case 3: ds.Next(); cur = std::min(cur + 1, n - 1); check("Next"); break;
        case 4: ds.Prior(); cur = std::max(cur - 1, 0); check("Prior"); break;
        case 5: {
          // Gives -11 to 11: more than the whole window for 1 and 5 rows, and a move inside or
          // across the edge for 20.
          const int by = static_cast<int>(rng() % 23) - 11;
          ds.MoveBy(by);
          // A move past either end stops on the outermost record, so the index is clamped in the
          // same way.
          cur = std::clamp(cur + by, 0, n - 1);
          check("MoveBy");
          break;
        }
        case 6: {  // insert in the middle of the window, then cancel
          ds.Insert();
          // The inserted row has no record number yet. After Cancel the earlier record has to be
          // active again, which is why cur is not changed.
          EXPECT_EQ(ds.RecNo(), 0);
          ds.Cancel();
          check("Insert and Cancel");
          break;
        }
        case 7: {  // a bookmark jump centres the record
          const int target = static_cast<int>(rng() % static_cast<unsigned>(n));
          // Record numbers start at 1 and the index at 0.
          ds.SetRecNo(target + 1);
          cur = target;
          check("RecNo");
          break;
        }
      }
    }
    // Posting an insert puts the record before the one that was current.
    ds.First();
    // From the first record this reaches index 7, which holds ID 8. The new record takes index 7
    // and ID 8 moves on to index 8.
    ds.MoveBy(7);
    ds.Insert();
    ds.FieldByName("ID")->SetAsInteger(51);  // the record ID it gets, as for the others
    ds.Post();
    ids = ds.StoredIds();
    EXPECT_EQ(ds.StoredCount(), 51);
    EXPECT_EQ(ids[7], 51u);
    // The posted record itself stays active, not the one it was inserted before.
    cur = 7;
    check("Post of an insert");
  }
}

TEST(DataSetWindow, ResizingTheWindowKeepsTheActiveRecord) {
  TMemoryDataSet ds;
  FillNumbered(ds, 30);
  TDataSource source;
  source.SetDataSet(&ds);
  TRecordingLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(10);
  // Nine steps stay inside the ten rows and six more scroll, so ID 16 ends in the last row, row 9.
  // The smaller window has no such row and must shift to keep the record.
  ds.MoveBy(15);
  grid.SetBufferCount(3);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 16);
  EXPECT_EQ(ds.WindowRecordCount(), 3);
  // A larger window has to fetch additional records around ID 16 until all twelve rows are filled.
  grid.SetBufferCount(12);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 16);
  EXPECT_EQ(ds.WindowRecordCount(), 12);
  EXPECT_EQ(ds.WindowId(ds.ActiveRecord()), 16u);
}

TEST(DataSetControls, NestedDisableControlsSendOneChangeAtTheEnd) {
  TMemoryDataSet ds;
  FillNumbered(ds, 10);
  TDataSource source;
  source.SetDataSet(&ds);
  TRecordingLink link;
  link.SetDataSource(&source);
  ds.DisableControls();
  ds.DisableControls();
  ds.Next();
  ds.Edit();
  ds.Cancel();
  ds.Last();
  ds.EnableControls();
  // The inner call only lowers the nesting, so none of the moves and state changes have been
  // reported yet.
  EXPECT_EQ(link.data_set_changes + link.scrolls + link.editing_changes, 0);
  ds.EnableControls();
  // The outer call replaces everything held back with one full change, and a scroll by a number of
  // rows is not sent.
  EXPECT_EQ(link.data_set_changes, 1);
  EXPECT_EQ(link.scrolls, 0);
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_FALSE(ds.ControlsDisabled());
}

TEST(DataSetBookmarks, SurviveDeletesOfOtherRecordsAndRefuseForeignOnes) {
  TMemoryDataSet ds;
  FillNumbered(ds, 8);
  ds.MoveBy(4);
  const TBookmark five = ds.GetBookmark();
  ASSERT_EQ(five.size(), 4u);
  ds.First();
  ds.MoveBy(2);
  // After this ID 5 is the fourth record, so finding it again shows that the bookmark follows the
  // record and not its position.
  ds.Delete();  // record 3
  ds.GotoBookmark(five);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);
  EXPECT_TRUE(ds.BookmarkValid(five));
  // Removes the bookmarked record itself, so the bookmark is now invalid and an exact jump has to
  // raise.
  ds.Delete();
  ds.First();
  EXPECT_FALSE(ds.BookmarkValid(five));
  EXPECT_THROW(ds.GotoBookmark(five), EDatabaseError);
  // Three bytes do not match the bookmark size of four, so this one is refused before the cursor
  // moves.
  EXPECT_THROW(ds.GotoBookmark(TBookmark{1, 2, 3}), EDatabaseError);
  // The failed jump to the deleted record left the window empty; First fills it again.
  ds.First();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);

  const TBookmark first = ds.GetBookmark();
  ds.Last();
  const TBookmark last = ds.GetBookmark();
  struct Case {
    TBookmark a, b;
    int expected;
  };
  // An empty bookmark sorts after a filled one, two empty ones are equal, and filled ones follow
  // the record order.
  const Case cases[] = {{{}, {}, 0}, {{}, first, 1}, {first, {}, -1},
                        {first, last, -1}, {last, first, 1}, {last, last, 0}};
  for (const Case& c : cases) EXPECT_EQ(ds.CompareBookmarks(c.a, c.b), c.expected);
}

TEST(DataSetSearch, LocateAndLookup) {
  TMemoryDataSet ds;
  FillNumbered(ds, 6);
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("Apple");
  ds.Post();
  struct Case {
    const char* fields;
    TVariant values;
    TLocateOptions options;
    int expected;  // ID found, 0 for none
  };
  // Without options a text must match completely and in the same case. loPartialKey accepts a
  // beginning, so Ap finds Apple. With several fields each value must fit the same record, so 3
  // together with N4 finds nothing.
  const Case cases[] = {
      {"ID", TVariant(4), 0, 4},
      {"Name", TVariant("N5"), 0, 5},
      {"Name", TVariant("apple"), 0, 0},
      {"Name", TVariant("apple"), loCaseInsensitive, 1},
      {"Name", TVariant("Ap"), loPartialKey, 1},
      {"Name", TVariant("ap"), loPartialKey | loCaseInsensitive, 1},
      {"ID;Name", TVariant::Array({TVariant(3), TVariant("N3")}), 0, 3},
      {"ID;Name", TVariant::Array({TVariant(3), TVariant("N4")}), 0, 0},
      {"ID", TVariant(99), 0, 0},
  };
  for (const Case& c : cases) {
    // Every search starts from ID 2, which is no expected hit. A failed search has to leave that
    // record active, and ending on the first record would show as an error.
    ds.First();
    ds.Next();
    const bool found = ds.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.expected != 0) << c.fields;
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), found ? c.expected : 2) << c.fields;
  }
  // An unknown field name raises instead of counting as not found.
  EXPECT_THROW(ds.Locate("Nope", TVariant(1), 0), EDatabaseError);

  ds.First();
  ds.Next();
  // One result field gives its plain value, several give an array in the order of the names, and
  // no match gives null.
  EXPECT_EQ(ds.Lookup("ID", TVariant(5), "Name").AsString(), "N5");
  const TVariant both = ds.Lookup("Name", TVariant("N6"), "ID;Name");
  ASSERT_EQ(both.ElementCount(), 2);
  EXPECT_EQ(both[0].AsInteger(), 6);
  EXPECT_TRUE(ds.Lookup("ID", TVariant(77), "Name").IsNull());
  // Unlike Locate, Lookup has to leave the active record where it was.
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
}

TEST(DataSetSearch, FiltersAndFindRecord) {
  TMemoryDataSet ds;
  FillNumbered(ds, 10);
  // The handler accepts IDs 3, 6 and 9. While the dataset is unfiltered, setting it only stores
  // the handler.
  ds.SetOnFilterRecord(
      [](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() % 3 == 0; });
  // Unfiltered, FindNext still searches with the filter handler.
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 9);
  EXPECT_FALSE(ds.Filtered());
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 3);
  // Switching the filter on goes back to the first record that passes, although FindLast had
  // stopped at 9.
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
  // The moves reach 6 and then 9, and the third one fails, which sets Eof and stays on 9.
  ds.Next();
  ds.Next();
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 9);
  // A filter change first hands over a pending edit.
  ds.Edit();
  ds.FieldByName("Name")->SetAsString("kept");
  ds.SetFiltered(false);
  EXPECT_EQ(ds.State(), State::dsBrowse);
  // Switching the filter off moved to the first record, so the edited one has to be found again
  // before its value is read.
  ASSERT_TRUE(ds.Locate("ID", TVariant(9), 0));
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "kept");
}

TEST(DataSetLife, BuffersAreReturnedAndNoEventsFireWhileDestroying) {
  // Declared outside the block, because the handlers hold a reference to it and may be called
  // until the dataset is gone.
  std::string log;
  {
    TMemoryDataSet ds;
    FillNumbered(ds, 5);
    TDataSource source;
    source.SetDataSet(&ds);
    TRecordingLink link;
    link.SetBufferCount(4);
    link.SetDataSource(&source);
    // Four rows and the spare behind the window account for the first five buffers.
    EXPECT_EQ(ds.LiveBuffers(), 5 + 2);
    ds.Close();
    EXPECT_EQ(ds.LiveBuffers(), 0);
    ds.Open();
    ds.Edit();
    // Set while the dataset is open and in an edit, so the destructor has both an edit to end and
    // a dataset to close, without calling any of these handlers.
    ds.BeforeClose = ds.AfterClose = ds.BeforeCancel = [&](TDataSet*) { log += "event"; };
  }
  EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace classlib::testing
