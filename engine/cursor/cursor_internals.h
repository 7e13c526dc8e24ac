// The cursor's own steps as this library's free functions and its tests
// reach them. TDataCursor keeps those steps, and the state they hand each
// other, private: a caller above this library cannot tell them apart from
// its operations otherwise. The steps are declared and described in
// data_cursor.h; each forwarder here passes its arguments on unchanged, is
// inline, and costs nothing over the member call.
//
// Only this library's own sources and tests include this header; nothing
// above the cursor (the SQL processor, the data-access components, the
// benches, the application) may.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/cursor/data_cursor.h"

namespace kormel {

// Forwards Cursor.Name(Args...) for a cursor, const or not.
#define KORMEL_CURSOR_INTERNAL(Name)                                   \
  template <class... Args>                                             \
  static decltype(auto) Name(TDataCursor& Cursor, Args&&... A) {       \
    return Cursor.Name(std::forward<Args>(A)...);                      \
  }                                                                    \
  template <class... Args>                                             \
  static decltype(auto) Name(const TDataCursor& Cursor, Args&&... A) { \
    return Cursor.Name(std::forward<Args>(A)...);                      \
  }

// Stateless gateway to the private part of TDataCursor. The class lies outside TDataCursor, so it
// gets that access only as a friend, and friendship covers just the code written inside this
// class: a forwarder moved out to a free function or a derived class would no longer compile. That
// is why file-local helpers such as SeekKey and LocateThroughIndex, which are not cursor members,
// call through here, while the cursor's member functions call the same steps directly. The cursor
// always comes in as the first argument, and no state is kept between calls.
class TCursorInternals {
 public:
  // The members are static, so an object would serve no purpose. Under the C++20 rules that the
  // concepts in the test already require, a declared constructor, even a deleted one, also keeps
  // the class from being an aggregate, so empty braces cannot create an object either.
  TCursorInternals() = delete;

  // The record header of any record buffer.
  static void PutRecordStatus(uint8_t RecordStatus, uint8_t* RecordBuffer) {
    // Called on the class and not on an object, so it must be a static member there and works
    // without an open cursor. The macro below always takes a cursor first, hence this separate
    // forwarder.
    TDataCursor::PutRecordStatus(RecordStatus, RecordBuffer);
  }
  // Not a template, unlike the forwarders below: an argument of another integer type is converted
  // to int32_t here, at the call. The buffer pointer goes on without a null check.
  static void PutRecordNo(int32_t Value, uint8_t* RecordBuffer) {
    TDataCursor::PutRecordNo(Value, RecordBuffer);
  }

  // Each line makes a pair of overloads, so FetchPage(c, 1, page) becomes c.FetchPage(1, page). A
  // const cursor selects the second overload, which compiles only if the step itself is const. The
  // decltype(auto) return hands on a reference as a reference, without a copy. Since argument
  // types are deduced, a null pointer must be passed as nullptr, not 0, and a braced list is not
  // accepted. Nothing here enforces an order of steps: LocateThroughIndex, for instance, must
  // itself take ViewCounts before it changes the index and call RestoreViewCounts last. The macro
  // expands to complete definitions, so no semicolon follows.
  KORMEL_CURSOR_INTERNAL(ActivateRange)
  KORMEL_CURSOR_INTERNAL(AddRecordWords)
  KORMEL_CURSOR_INTERNAL(AttachTable)
  KORMEL_CURSOR_INTERNAL(CacheCopy)
  KORMEL_CURSOR_INTERNAL(CachedUpdates)
  KORMEL_CURSOR_INTERNAL(ChangeToIndexForCondition)
  KORMEL_CURSOR_INTERNAL(CheckExclusive)
  KORMEL_CURSOR_INTERNAL(CheckNotOpen)
  KORMEL_CURSOR_INTERNAL(CheckRecordValidity)
  KORMEL_CURSOR_INTERNAL(CheckRecordWords)
  KORMEL_CURSOR_INTERNAL(CheckUniqueKeys)
  KORMEL_CURSOR_INTERNAL(ClearRange)
  KORMEL_CURSOR_INTERNAL(CloseCachedUpdates)
  KORMEL_CURSOR_INTERNAL(CompareCurrentRecordToKey)
  KORMEL_CURSOR_INTERNAL(CopyIndexKeys)
  KORMEL_CURSOR_INTERNAL(CurIndexLevel)
  KORMEL_CURSOR_INTERNAL(CurKeyCounter)
  KORMEL_CURSOR_INTERNAL(CurRecordNumber)
  KORMEL_CURSOR_INTERNAL(CurrentKey)
  KORMEL_CURSOR_INTERNAL(CurrentRecordBuffer)
  KORMEL_CURSOR_INTERNAL(DeleteIndexKey)
  KORMEL_CURSOR_INTERNAL(DescribeFilterCondition)
  KORMEL_CURSOR_INTERNAL(DoDataLost)
  KORMEL_CURSOR_INTERNAL(DoProgress)
  KORMEL_CURSOR_INTERNAL(FetchBlock)
  KORMEL_CURSOR_INTERNAL(FetchPage)
  KORMEL_CURSOR_INTERNAL(FilterBitmaps)
  KORMEL_CURSOR_INTERNAL(FilterKeys)
  KORMEL_CURSOR_INTERNAL(FilterRanges)
  KORMEL_CURSOR_INTERNAL(FilterViewPending)
  KORMEL_CURSOR_INTERNAL(FindExactIndexKey)
  KORMEL_CURSOR_INTERNAL(FindIndexKey)
  KORMEL_CURSOR_INTERNAL(ForEachIndexPage)
  KORMEL_CURSOR_INTERNAL(ForceRefresh)
  KORMEL_CURSOR_INTERNAL(ForgetCurrentPageCopy)
  KORMEL_CURSOR_INTERNAL(FreeIndexPages)
  KORMEL_CURSOR_INTERNAL(GetBlobSignature)
  KORMEL_CURSOR_INTERNAL(GetBlobSpaceUsed)
  KORMEL_CURSOR_INTERNAL(GetConditionBitmap)
  KORMEL_CURSOR_INTERNAL(GetDataRootPage)
  KORMEL_CURSOR_INTERNAL(GetPhysicalFieldDefinitionByName)
  KORMEL_CURSOR_INTERNAL(GetPhysicalFieldDefinitionByNumber)
  KORMEL_CURSOR_INTERNAL(GetPhysicalFieldNumber)
  KORMEL_CURSOR_INTERNAL(GetRangesBitmap)
  KORMEL_CURSOR_INTERNAL(HasDataLostCallback)
  KORMEL_CURSOR_INTERNAL(HasDefaultValues)
  KORMEL_CURSOR_INTERNAL(HasTextFields)
  KORMEL_CURSOR_INTERNAL(HasValidityChecks)
  KORMEL_CURSOR_INTERNAL(IsUniqueIndex)
  KORMEL_CURSOR_INTERNAL(KeepSparePage)
  KORMEL_CURSOR_INTERNAL(KeyAutoPrimaryIndex)
  KORMEL_CURSOR_INTERNAL(KeyExistsForRecord)
  KORMEL_CURSOR_INTERNAL(KeyFieldDefinitions)
  KORMEL_CURSOR_INTERNAL(KeyRangesOfConditionPair)
  KORMEL_CURSOR_INTERNAL(LogCallback)
  KORMEL_CURSOR_INTERNAL(NextBlobSignature)
  KORMEL_CURSOR_INTERNAL(NextFreeBlockNumber)
  KORMEL_CURSOR_INTERNAL(NextFreePageNumber)
  KORMEL_CURSOR_INTERNAL(NextRecordID)
  KORMEL_CURSOR_INTERNAL(PadKey)
  KORMEL_CURSOR_INTERNAL(PutBlobSignature)
  KORMEL_CURSOR_INTERNAL(RaiseKeyViolation)
  KORMEL_CURSOR_INTERNAL(ReadFieldValue)
  KORMEL_CURSOR_INTERNAL(ReadTextIndexParams)
  KORMEL_CURSOR_INTERNAL(ReadsToChange)
  KORMEL_CURSOR_INTERNAL(ReleaseRecord)
  KORMEL_CURSOR_INTERNAL(RemovePhysicalRecord)
  KORMEL_CURSOR_INTERNAL(ResetViewToIndex)
  KORMEL_CURSOR_INTERNAL(RestoreViewCounts)
  KORMEL_CURSOR_INTERNAL(ReturnBlock)
  KORMEL_CURSOR_INTERNAL(ReturnPage)
  KORMEL_CURSOR_INTERNAL(RootPageNumber)
  KORMEL_CURSOR_INTERNAL(SearchIndexKey)
  KORMEL_CURSOR_INTERNAL(SequenceNumber)
  KORMEL_CURSOR_INTERNAL(SetAlteringStructure)
  KORMEL_CURSOR_INTERNAL(SetCachedUpdates)
  KORMEL_CURSOR_INTERNAL(SetCurRecordNumber)
  KORMEL_CURSOR_INTERNAL(SetDefaultFieldMapping)
  KORMEL_CURSOR_INTERNAL(SetFiltersInEffect)
  KORMEL_CURSOR_INTERNAL(SetRangeBeginKey)
  KORMEL_CURSOR_INTERNAL(SetRangeEndKey)
  KORMEL_CURSOR_INTERNAL(SetRangeInEffect)
  KORMEL_CURSOR_INTERNAL(SetRepairing)
  KORMEL_CURSOR_INTERNAL(SetTextIndexParams)
  KORMEL_CURSOR_INTERNAL(SetToKeyNumber)
  KORMEL_CURSOR_INTERNAL(SetToPhysicalPosition)
  KORMEL_CURSOR_INTERNAL(SettleIndexPosition)
  KORMEL_CURSOR_INTERNAL(SparePages)
  KORMEL_CURSOR_INTERNAL(SteppedProgressCallback)
  KORMEL_CURSOR_INTERNAL(TableUse)
  KORMEL_CURSOR_INTERNAL(TakeFreeRecord)
  KORMEL_CURSOR_INTERNAL(TakeRepairedDefinitions)
  KORMEL_CURSOR_INTERNAL(TakeSparePage)
  KORMEL_CURSOR_INTERNAL(TextParams)
  KORMEL_CURSOR_INTERNAL(TotalReadAheads)
  KORMEL_CURSOR_INTERNAL(TotalSizeReadAheads)
  KORMEL_CURSOR_INTERNAL(TreeHoldsExactly)
  KORMEL_CURSOR_INTERNAL(ValidBlobBufferHandle)
  KORMEL_CURSOR_INTERNAL(VerifyIndexPage)
  KORMEL_CURSOR_INTERNAL(ViewCounts)
  KORMEL_CURSOR_INTERNAL(WriteFieldValue)
};

#undef KORMEL_CURSOR_INTERNAL

}  // namespace kormel
