#include "classlib/dataset/data_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "classlib/dataset/testing/data_set_fixture.h"

namespace classlib::testing {
namespace {

// A bound editor: shows its field's text and hands typed text over when the
// dataset asks for pending values.
struct TEditor {
  TFieldDataLink link;
  std::string text;
  int shown = 0;
  explicit TEditor(TDataSource* source, const std::string& field) {
    link.OnDataChange = [this] {
      ++shown;
      text = link.Field() != nullptr ? link.Field()->AsString() : "";
    };
    link.OnUpdateData = [this] { link.Field()->SetAsString(text); };
    link.SetDataSource(source);
    link.SetFieldName(field);
  }
  void Type(const std::string& value) {
    if (!link.Edit()) return;
    text = value;
    link.Modified();
  }
};

TEST(FieldDataLink, TypedValueReachesTheRecordAtPostAndAtAMove) {
  TMemoryDataSet ds;
  FillNumbered(ds, 3);
  TDataSource source;
  source.SetDataSet(&ds);
  TEditor editor(&source, "Name");
  EXPECT_EQ(editor.text, "N1");
  editor.Type("typed");
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "N1");  // still in the editor
  ds.Post();
  EXPECT_EQ(ds.StoredImage(0, 2)[0], 't');
  editor.Type("moved");
  ds.Next();
  EXPECT_EQ(ds.StoredImage(0, 2)[0], 'm');
  EXPECT_EQ(editor.text, "N2");
  // A read-only link never starts an edit; AutoEdit off neither.
  editor.link.SetReadOnly(true);
  editor.Type("x");
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  editor.link.SetReadOnly(false);
  source.SetAutoEdit(false);
  editor.Type("x");
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  // The field's link follows the field list and the dataset's life.
  ds.Close();
  EXPECT_EQ(editor.link.Field(), nullptr);
  ds.Open();
  EXPECT_EQ(editor.link.Field(), ds.FieldByName("Name"));
  EXPECT_EQ(editor.text, "moved");
}

TEST(FieldDataLink, TypedValueOutlivesAGridResizingItsWindow) {
  for (const bool inserting : {false, true}) {
    SCOPED_TRACE(inserting ? "insert" : "edit");
    TMemoryDataSet ds;
    FillNumbered(ds, 3);
    TDataSource source;
    source.SetDataSet(&ds);
    TDataLink grid;
    grid.SetBufferCount(2);
    grid.SetDataSource(&source);
    TEditor editor(&source, "Name");
    if (inserting) ds.Append();
    editor.Type("typed");
    for (int rows : {7, 1, 4}) grid.SetBufferCount(rows);  // resize, maximise, shrink
    EXPECT_EQ(editor.text, "typed");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "typed");
    // Nothing pending: a relayout shows the record as it is.
    editor.text = "stale";
    grid.SetBufferCount(3);
    EXPECT_EQ(editor.text, "typed");
  }
}

TEST(MasterDataLink, DetailFollowsTheMasterAndPostsBeforeItMoves) {
  TMemoryDataSet master;
  FillNumbered(master, 3);
  TDataSource masterSource;
  masterSource.SetDataSet(&master);

  TMemoryDataSet detail;
  detail.FieldDefs().Add("MasterID", ftInteger);
  detail.FieldDefs().Add("Line", ftString, 10);
  detail.Open();
  for (int m : {1, 1, 2, 3, 3, 3}) {
    detail.Append();
    detail.FieldByName("MasterID")->SetAsInteger(m);
    detail.Post();
  }
  TMasterDataLink link(&detail);
  int changes = 0;
  link.OnMasterChange = [&] {
    ++changes;
    detail.SetFiltered(true);  // re-filters and moves to the first
  };
  detail.SetOnFilterRecord([&](TDataSet* d, bool& accept) {
    accept = d->FieldByName("MasterID")->AsInteger() == link.Fields()[0]->AsInteger();
  });
  link.SetFieldNames("ID");
  link.SetDataSource(&masterSource);
  EXPECT_EQ(detail.RecordCount(), 2);
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 1);
  // A pending detail edit is posted when the master moves.
  detail.Edit();
  detail.FieldByName("Line")->SetAsString("kept");
  master.Next();
  EXPECT_EQ(detail.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(detail.RecordCount(), 3);
  EXPECT_EQ(detail.StoredImage(2, 2)[0], 'k');
  // Editing a master field the link watches refreshes the detail too.
  master.Edit();
  const int before = changes;
  master.FieldByName("Name")->SetAsString("other");
  EXPECT_EQ(changes, before);
  master.FieldByName("ID")->SetAsInteger(1);
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(detail.RecordCount(), 2);
  master.Cancel();
}

TEST(DataLinkLife, EveryDestructionOrderIsClean) {
  // Dataset, source, editor link, master link of a detail: destroyed in
  // every order, with the dataset open and editing.
  std::array<int, 4> order{0, 1, 2, 3};
  do {
    auto ds = std::make_unique<TMemoryDataSet>();
    FillNumbered(*ds, 3);
    auto source = std::make_unique<TDataSource>();
    source->SetDataSet(ds.get());
    auto editor = std::make_unique<TEditor>(source.get(), "Name");
    auto detail = std::make_unique<TMemoryDataSet>();
    FillNumbered(*detail, 2);
    auto master = std::make_unique<TMasterDataLink>(detail.get());
    master->OnMasterChange = [d = detail.get()] { d->First(); };
    master->SetFieldNames("ID");
    master->SetDataSource(source.get());
    editor->Type("pending");
    std::string log;
    ds->AfterClose = ds->BeforeCancel = [&](TDataSet*) { log += "event;"; };
    for (int which : order) {
      switch (which) {
        case 0: ds.reset(); break;
        case 1: source.reset(); break;
        case 2: editor.reset(); break;
        case 3: master.reset(); break;
      }
    }
    EXPECT_EQ(log, "");
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(DataLinkLife, OwnerDestroysItsComponentsAndFieldsGoFirst) {
  auto form = std::make_unique<TComponent>();
  auto* ds = new TMemoryDataSet(form.get());
  auto* source = new TDataSource(form.get());
  ds->FieldDefs().Add("ID", ftInteger);
  ds->FieldDefs().Add("Name", ftString, 10);
  TField* name = ds->FieldDefs().Find("Name")->CreateField(form.get());
  ds->FieldDefs().Find("ID")->CreateField(form.get());
  source->SetDataSet(ds);
  FillNumbered(*ds, 2);
  TEditor editor(source, "Name");
  ds->Close();
  delete name;  // a persistent field destroyed before its dataset
  EXPECT_EQ(ds->FieldCount(), 1);
  ds->Open();
  EXPECT_EQ(editor.link.Field(), nullptr);
  form.reset();
  EXPECT_EQ(editor.link.DataSource(), nullptr);
  EXPECT_FALSE(editor.link.Active());
}

}  // namespace
}  // namespace classlib::testing
