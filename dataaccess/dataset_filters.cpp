// Engine dataset: the Filter text and OnFilterRecord as cursor filters,
// FindFirst/Next/Prior/Last, Locate and Lookup.
#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_dataset.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

using classlib::TDataSetState;
using classlib::TField;
using classlib::TVariant;

namespace {

constexpr const char* kNoLocateFields = "No fields specified for locate";
constexpr const char* kTooManyLocateFields = "Too many fields for locate";
constexpr const char* kBlobInLocate = "Blob field '%s' not allowed in locate or lookup";
constexpr const char* kFieldNotFound = "Field '%s' not found";
constexpr const char* kValueCount = "The number of values does not match the fields '%s'";

}  // namespace

// ---- Building and replacing filters ----

TFilter* TKORMELDataSet::BuildFilter(bool Expression) {
  // Returns null when there is nothing to build from, which ReplaceFilter takes as "leave this
  // slot empty". The new filter is neither active nor in a slot yet, so a throw by AddFilter, as
  // for a text it cannot parse, leaves the filter in force untouched.
  TFilter* handle = nullptr;
  if (Expression) {
    if (Filter().empty()) return nullptr;
    FHandle->AddFilter(0, Filter().c_str(), nullptr, nullptr,
                       {.FreeTokens = true,
                        .CalculateCosts = true,
                        .CaseInsensitive = (FilterOptions() & classlib::foCaseInsensitive) != 0,
                        .NoPartialMatch = (FilterOptions() & classlib::foNoPartialCompare) != 0},
                       handle);
  } else {
    if (!OnFilterRecord()) return nullptr;
    // The dataset's own address travels as client data, because FilterCallback has no other way to
    // find the dataset it works for.
    FHandle->AddFilter(reinterpret_cast<intptr_t>(this), nullptr, nullptr,
                       &TKORMELDataSet::FilterCallback,
                       {.UseExisting = true, .CalculateCosts = true}, handle);
  }
  return handle;
}

// Puts NewFilter, which may be null, in one of the two slots. The slot is overwritten before the
// old filter is dropped, so it never names a dropped one. The new filter is activated only while
// Filtered or FInternalFiltered is set, so callers set their flag first. The execution time is
// added up, so callers zero it before they start.
void TKORMELDataSet::ReplaceFilter(TFilter*& Slot, TFilter* NewFilter) {
  const bool active = Filtered() || FInternalFiltered;
  if (active) CursorPosChanged();
  TFilter* old = Slot;
  Slot = NewFilter;
  if (old != nullptr) FHandle->DropFilter(old);
  if (active && Slot != nullptr) FHandle->ActivateFilter(Slot);
  FFilterExecutionTime += FHandle->FilterExecutionTime();
}

// Builds both filters afresh, the expression first and the handler second. Records must pass both
// when both exist. If the text cannot be built, the exception leaves before the handler's slot is
// touched.
void TKORMELDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  if (FHandle == nullptr) return;
  ReplaceFilter(FExprFilter, BuildFilter(true));
  ReplaceFilter(FFuncFilter, BuildFilter(false));
}

// The filters stay in their slots, switched off. The next ReplaceFilter drops them, so a slot that
// is not null does not mean the dataset is filtered.
void TKORMELDataSet::DeactivateFilters() {
  if (FHandle == nullptr) return;
  if (FExprFilter != nullptr) FHandle->DeactivateFilter(FExprFilter);
  if (FFuncFilter != nullptr) FHandle->DeactivateFilter(FFuncFilter);
}

// Called by the cursor for a record it is testing. Fields must read that record and not the
// current one, so FFilterBuffer points at it and the state is dsFilter while the handler runs.
// Both old values are kept because a filter may be evaluated in the middle of other work, such as
// a search that set them itself.
bool TKORMELDataSet::FilterCallback(intptr_t ClientData, int32_t, const uint8_t* RecordBuffer,
                                    int32_t) {
  auto* self = reinterpret_cast<TKORMELDataSet*>(ClientData);
  // A record is accepted unless the handler says otherwise. A handler that throws before it
  // assigns accept lets the record in; one that assigned it first keeps its own answer.
  bool accept = true;
  classlib::TRecordBuffer saved = self->FFilterBuffer;
  const TDataSetState state = self->SetTempState(TDataSetState::dsFilter);
  self->FFilterBuffer = const_cast<uint8_t*>(RecordBuffer);
  try {
    if (self->OnFilterRecord()) self->OnFilterRecord()(self, accept);
  } catch (...) {
    // A handler's failure is shown, not raised through the cursor's scan.
    classlib::HandleApplicationException();
  }
  self->FFilterBuffer = saved;
  self->RestoreState(state);
  return accept;
}

// ---- Filter properties ----

void TKORMELDataSet::SetFiltered(bool Value) {
  // On a closed dataset only the wish is recorded; there is no cursor to filter.
  if (!Active()) {
    filtered_ = Value;
    return;
  }
  CheckBrowseMode();
  if (Value != filtered_) {
    // The flag has to be set before ActivateFilters, since ReplaceFilter reads it to decide on
    // activation. If building fails, the guard takes the flag back and switches off whatever was
    // already on.
    filtered_ = Value;
    if (Value) {
      TScopeGuard back([this] {
        filtered_ = false;
        DeactivateFilters();
      });
      ActivateFilters();
      back.Dismiss();
    } else {
      DeactivateFilters();
    }
  }
  First();
}

// Text and options share one worker: on an open, filtered dataset a change
// builds the new filter first (a bad text keeps the old one in force).
void TKORMELDataSet::SetExprFilter(const std::string& Text, classlib::TFilterOptions Options) {
  // Here the text is stored without being parsed, so a mistake in it shows only when the filter is
  // built later.
  if (!Active() || !Filtered()) {
    filter_text_ = Text;
    filter_options_ = Options;
    return;
  }
  CheckBrowseMode();
  if (Text != filter_text_ || Options != filter_options_) {
    const std::string old_text = filter_text_;
    const classlib::TFilterOptions old_options = filter_options_;
    // BuildFilter reads the text and options from these members, so they must hold the new values
    // before it runs. The guard puts the old ones back if it throws.
    filter_text_ = Text;
    filter_options_ = Options;
    TScopeGuard back([&] {
      filter_text_ = old_text;
      filter_options_ = old_options;
    });
    TFilter* made = BuildFilter(true);
    // From here the new filter exists and the new text describes it, so there is nothing left to
    // undo.
    back.Dismiss();
    FFilterExecutionTime = 0;
    ReplaceFilter(FExprFilter, made);
  }
  First();
}

void TKORMELDataSet::SetFilterText(const std::string& Value) { SetExprFilter(Value, FilterOptions()); }

void TKORMELDataSet::SetFilterOptions(classlib::TFilterOptions Value) {
  SetExprFilter(Filter(), Value);
}

void TKORMELDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (!Active() || !Filtered()) {
    on_filter_record_ = std::move(Value);
    return;
  }
  CheckBrowseMode();
  on_filter_record_ = std::move(Value);
  // With an empty handler this gives null, and ReplaceFilter then drops the old filter and leaves
  // the slot empty.
  TFilter* made = BuildFilter(false);
  FFilterExecutionTime = 0;
  ReplaceFilter(FFuncFilter, made);
  First();
}

TFilterOptimizeLevel TKORMELDataSet::FilterOptimizeLevel() {
  CheckActive();
  if (FHandle == nullptr) return TFilterOptimizeLevel::foNone;
  switch (FHandle->FilterOptimizeLevel()) {
    case olPartial:
      return TFilterOptimizeLevel::foPartial;
    case olFull:
      return TFilterOptimizeLevel::foFull;
    default:
      return TFilterOptimizeLevel::foNone;
  }
}

// ---- Searching ----

bool TKORMELDataSet::ResyncExact() {
  try {
    Resync(classlib::rmExact | classlib::rmCenter);
  } catch (const EKORMELEngineError& e) {
    // A record that is gone or out of view is an ordinary "not found"; other engine errors go on
    // to the caller.
    if (e.ErrorCode != KORMEL_NOCURRREC) throw;
    return false;
  }
  return true;
}

// Shared worker of the Find methods. Restart begins at an end of the dataset, otherwise the search
// leaves from the current record. When Filtered is off, the filters are switched on only for the
// search, with FInternalFiltered telling ReplaceFilter to activate them.
bool TKORMELDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  if (FHandle == nullptr) return false;
  UpdateCursorPos();
  CursorPosChanged();
  const bool internal = !Filtered();
  TScopeGuard off([&] {
    if (!internal) return;
    DeactivateFilters();
    FInternalFiltered = false;
  });
  // Taken before the filters go on, because activation may move the cursor and the old place is
  // needed to judge where it went.
  std::vector<uint8_t> before(FHandle->BookmarkSize());
  FHandle->GetBookmark(before.data());
  if (internal) {
    FInternalFiltered = true;
    ActivateFilters();
  }
  // Activation finds the current record again; when it left the view the
  // cursor moved to a neighbour, which is the answer when it lies ahead.
  uint16_t code = 1;
  // If the cursor already moved in the wanted direction, code becomes 0 and no step is taken;
  // another step would jump over the nearest match. Equal bookmarks mean the current record itself
  // passes the filter, so the search must still step away from it.
  if (internal && !Restart && FHandle->PhysicalRecordNumber() != 0) {
    std::vector<uint8_t> after(before.size());
    FHandle->GetBookmark(after.data());
    const int order = FHandle->CompareBookmarks(after.data(), before.data());
    if (GoForward ? order > 0 : order < 0) code = 0;
  }
  if (code != 0 && GoForward) {
    if (Restart) FHandle->SetToBegin();
    code = FHandle->GetNextRecord(nullptr);
  } else if (code != 0) {
    if (Restart) FHandle->SetToEnd();
    code = FHandle->GetPriorRecord(nullptr);
  }
  // Temporary filters end before the resync, so the buffers are filled from the unfiltered records
  // around the match.
  off.Release();
  const bool found = code == 0 && ResyncExact();
  if (found) DoAfterScroll();
  return found;
}

bool TKORMELDataSet::FindByFieldValues(const std::string& KeyFields, const TVariant& KeyValues,
                                       classlib::TLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<TField*> fields = GetFieldList(KeyFields);
  if (fields.empty()) classlib::DatabaseError(kNoLocateFields, this);
  if (fields.size() > kMaxKeyFields) classlib::DatabaseError(kTooManyLocateFields, this);
  // An array names one value per field; reading past a shorter one, or
  // ignoring the rest of a longer one, would search for something else.
  if (KeyValues.IsArray() && static_cast<size_t>(KeyValues.ElementCount()) != fields.size())
    classlib::DatabaseErrorFmt(kValueCount, KeyFields, this);

  classlib::TRecordBuffer search = TempBuffer();
  classlib::TRecordBuffer saved = FFilterBuffer;
  const TDataSetState state = SetTempState(TDataSetState::dsFilter);
  // In dsFilter state, the field assignments below write into this buffer instead of the current
  // record. The guard restores both even when a value cannot be converted.
  FFilterBuffer = search;
  TScopeGuard back([&] {
    FFilterBuffer = saved;
    RestoreState(state);
  });
  FHandle->ClearRecord(search);
  std::array<uint16_t, kMaxKeyFields> numbers{};
  for (size_t i = 0; i < fields.size(); ++i) {
    TField* field = fields[i];
    if (classlib::IsBlobType(field->DataType()))
      classlib::DatabaseErrorFmt(kBlobInLocate, field->FieldName(), this);
    // A single value given for several fields belongs to the first, and the rest are searched as
    // null: 3 for 'CustNo;Item' looks for CustNo 3 with a null Item.
    const TVariant value = KeyValues.IsArray() ? KeyValues[static_cast<int>(i)]
                           : i == 0            ? KeyValues
                                               : TVariant::Null();
    if (value.IsClear())
      field->Clear();
    else if (dynamic_cast<classlib::TLargeintField*>(field) != nullptr)
      field->SetAsLargeInt(value.AsInt64());
    else if (dynamic_cast<classlib::TStringField*>(field) != nullptr)
      field->SetAsString(value.AsString());
    else
      field->SetAsVariant(value);
    // The engine wants its own field numbers, which need not follow the order of the dataset's
    // field objects.
    const TFieldDefinition* physical =
        FHandle->GetPhysicalFieldDefinitionForFieldName(field->FieldName());
    if (physical == nullptr) classlib::DatabaseErrorFmt(kFieldNotFound, field->FieldName(), this);
    numbers[i] = physical->FieldNum;
  }
  uint16_t partial = 0;
  if ((Options & classlib::loPartialKey) != 0 && fields.back()->DataType() == classlib::ftString)
    partial = static_cast<uint16_t>(fields.back()->AsString().size());
  // The buffer goes in as the key and comes back as the found record; Lookup relies on finding it
  // in TempBuffer. The partial length covers only a last field of string type: 'Gr' gives 2, and 0
  // asks for the whole value.
  return FHandle->Locate(static_cast<uint16_t>(fields.size()), numbers.data(), search,
                         (Options & classlib::loCaseInsensitive) != 0, partial, search);
}

bool TKORMELDataSet::Locate(const std::string& KeyFields, const TVariant& KeyValues,
                            classlib::TLocateOptions Options) {
  // The before-scroll event fires even if the search then fails; the after-scroll event fires only
  // once the found record is current.
  DoBeforeScroll();
  if (!FindByFieldValues(KeyFields, KeyValues, Options)) return false;
  if (!ResyncExact()) return false;
  DoAfterScroll();
  return true;
}

TVariant TKORMELDataSet::Lookup(const std::string& KeyFields, const TVariant& KeyValues,
                                const std::string& ResultFields) {
  // No resync follows, so the current record and the buffers on view stay as they were.
  if (!FindByFieldValues(KeyFields, KeyValues, 0)) return TVariant::Null();
  classlib::TRecordBuffer found = TempBuffer();
  GetCalcFields(found);
  // The found record is read as the calculation buffer, which shows its
  // calculated fields too.
  FLookupRecord = found;
  const TDataSetState state = SetTempState(TDataSetState::dsCalcFields);
  TScopeGuard back([&] {
    FLookupRecord = nullptr;
    RestoreState(state);
  });
  // The result is read before the guard runs, while FLookupRecord still points at the found
  // record.
  return FieldValues(ResultFields);
}

}  // namespace kormel
