/*
 * Exercises the expression node through its public interface: buffer sizing, arguments, deletion,
 * copying, comparison, and the form in which values reach custom functions; a last test covers the
 * parse option bits. Each test builds its own nodes, and heap children passed to SetArgument
 * belong to the parent from then on. Handle ids double as life signs: a test can ask whether a
 * node still exists without touching freed memory.
 */
#include "engine/expr/exp_token.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

TEST(ExpTokenTest, ValueBufferFollowsTheSizeRule) {
  TExpToken node;
  EXPECT_EQ(node.ValueBufferSize(), 1024);
  EXPECT_EQ(node.DataSize(), 0);
  const TExpToken& readOnly = node;
  // Reading through a const reference picks the overload that does not allocate, so the zeros are
  // checked on a node whose buffer has not yet been taken from the heap.
  EXPECT_EQ(readOnly.Value()[0], 0);
  EXPECT_EQ(readOnly.Value()[1023], 0);
  // The source still has no heap buffer, so this covers copying from an unallocated one; the
  // target must shrink from 3,000 to 1,024 bytes and lose its old contents.
  TExpToken copy;
  copy.SetDataSize(3000);
  copy.Value()[2000] = 9;
  copy.CopyValue(node);  // fits the other's buffer exactly
  EXPECT_EQ(copy.ValueBufferSize(), 1024);
  EXPECT_EQ(static_cast<const TExpToken&>(copy).Value()[1000], 0);
  struct Step {
    int32_t dataSize;
    int32_t bufferSize;
  };
  // The order matters because one node runs through all steps: 3000 keeps the 5,000 bytes already
  // there, 10 cuts back to 1,024, 0 frees the buffer, and 7 starts again from none.
  for (const Step& step : {Step{2, 1024}, Step{5000, 5000}, Step{3000, 5000}, Step{10, 1024},
                           Step{0, 0}, Step{7, 1024}}) {
    node.SetDataSize(step.dataSize);
    EXPECT_EQ(node.DataSize(), step.dataSize);
    EXPECT_EQ(node.ValueBufferSize(), step.bufferSize) << step.dataSize;
  }
}

TEST(ExpTokenTest, GrownBytesAreZeroAndAnUnchangedSizeKeepsTheBuffer) {
  TExpToken node;
  node.SetDataSize(5000);
  node.Value()[4999] = 7;
  const uint8_t* before = node.Value();
  node.SetDataSize(5000);
  EXPECT_EQ(node.Value(), before);
  EXPECT_EQ(node.Value()[4999], 7);
  // The cut to 10 discards the 7 at offset 4,999, so growing to 6,000 must show zero there too.
  // The check starts at 1,024, the first byte past the cut-back buffer.
  node.SetDataSize(10);
  node.SetDataSize(6000);
  for (int i = 1024; i < 6000; ++i) ASSERT_EQ(node.Value()[i], 0) << i;
}

TEST(ExpTokenTest, ArgumentsGrowWithEmptyEntries) {
  TExpToken node;
  auto* child = new TExpToken;
  EXPECT_EQ(node.GetArgument(0), nullptr);
  node.SetArgument(3, child);
  EXPECT_EQ(node.ArgumentCount(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(node.GetArgument(i), nullptr);
  EXPECT_EQ(node.GetArgument(3), child);
  EXPECT_EQ(node.GetArgument(4), nullptr);
}

// A node is found by its handle id exactly while it lives.
bool Alive(uint32_t id) { return TExpToken::FromValueHandleId(id) != nullptr; }

TEST(ExpTokenTest, DeletingANodeFreesItsWholeSubtree) {
  auto* root = new TExpToken;
  root->LeftExpToken = std::make_unique<TExpToken>();
  root->LeftExpToken->SetArgument(1, new TExpToken);
  root->RightExpToken = std::make_unique<TExpToken>();
  // Ids are taken before the delete: a node gets one only when asked, and the child pointers are
  // unusable afterwards.
  const uint32_t ids[] = {root->LeftExpToken->ValueHandleId(),
                          root->LeftExpToken->GetArgument(1)->ValueHandleId(),
                          root->RightExpToken->ValueHandleId()};
  for (uint32_t id : ids) EXPECT_TRUE(Alive(id));
  delete root;
  for (uint32_t id : ids) EXPECT_FALSE(Alive(id));

  // A generated chain far taller than the parser allows goes without
  // recursing down it.
  auto tall = std::make_unique<TExpToken>();
  TExpToken* end = tall.get();
  // Freeing one stack frame per level could exhaust the stack at this height. Only the deepest
  // node is asked for an id, since its release shows the whole chain was walked.
  for (int i = 0; i < 200000; ++i) {
    end->SetArgument(0, new TExpToken);
    end = end->GetArgument(0);
  }
  const uint32_t last = end->ValueHandleId();
  tall.reset();
  EXPECT_FALSE(Alive(last));
}

TEST(ExpTokenTest, CopyLeavesChildrenAndSkipsPositionAndBindings) {
  TExpToken* tree = new TExpToken;
  tree->TokenType = etFUNC;
  tree->TokenOperator = eoCOALESCE;
  tree->TokenLiteral = "COALESCE";
  tree->Line = 3;
  tree->Column = 9;
  for (int i = 0; i < 3; ++i) tree->SetArgument(i, new TExpToken);
  // A self-reference is enough to make the source non-null, so a null in the copy proves the link
  // was skipped; the link does not own, so it causes no double free.
  tree->ParamExpToken = tree;
  TExpToken copy;
  copy.Copy(*tree);
  EXPECT_EQ(copy.TokenLiteral, "COALESCE");
  // Each node owns its children alone.
  EXPECT_EQ(copy.ArgumentCount(), 0);
  EXPECT_EQ(copy.Line, 0);
  EXPECT_EQ(copy.Column, 0);
  EXPECT_EQ(copy.ParamExpToken, nullptr);
  FreeExpression(tree);
}

TEST(ExpTokenTest, CompareLooksAtTheValueOnlyUpToDataSize) {
  TExpToken a, b;
  for (TExpToken* n : {&a, &b}) {
    n->TokenType = etCONST;
    n->DataType = dtString;
    n->SetDataSize(3);
    std::memcpy(n->Value(), "ab", 3);
  }
  // Offset 5 is inside the buffer but beyond the 3 bytes of DataSize, so it must not count; offset
  // 1, changed next, does.
  a.Value()[5] = 'x';
  EXPECT_TRUE(a.Compare(b));
  b.Value()[1] = 'c';
  EXPECT_FALSE(a.Compare(b));
  TExpToken c, d;
  c.TokenType = d.TokenType = etFIELD;
  c.FieldName = "Name";
  d.FieldName = "NAME";
  c.SourceAlias = "cust";
  d.SourceAlias = "Cust";
  c.Value()[0] = 1;  // not a constant: the value is not compared
  EXPECT_TRUE(c.Compare(d));
  d.Descending = true;
  EXPECT_FALSE(c.Compare(d));
}

TEST(ExpTokenTest, LongStringsGoToCustomFunctionsAsLengthAndHandle) {
  TExpToken node;
  node.TokenType = etCONST;
  node.DataType = dtString;
  node.SetDataSize(513);  // 512 characters and the NUL
  std::memset(node.Value(), 'a', 512);
  EXPECT_EQ(CustomFunctionDataType(node), dtString);
  EXPECT_EQ(CustomFunctionDataSize(node), 513);
  uint8_t image[600] = {};
  CopyCustomFunctionValue(node, image);
  EXPECT_EQ(image[511], 'a');
  EXPECT_EQ(image[512], 0);

  // 514 - 1 = 513 characters exceeds the limit of 512. The buffer stays at 1,024 bytes, so the
  // earlier characters remain and only the last two bytes need writing.
  node.SetDataSize(514);
  node.Value()[513] = 0;
  node.Value()[512] = 'a';
  EXPECT_EQ(CustomFunctionDataType(node), dtBlob);
  EXPECT_EQ(CustomFunctionSubType(node), stMemo);
  EXPECT_EQ(CustomFunctionDataSize(node), 8);
  CopyCustomFunctionValue(node, image);
  EXPECT_EQ(GetLE32(image), 513);  // the text, not its terminating NUL
  const uint32_t id = GetLE32U(image + 4);
  EXPECT_EQ(TExpToken::FromValueHandleId(id), &node);
  EXPECT_EQ(node.ValueHandleId(), id);
}

TEST(ExpTokenTest, ValueHandlesOfFreedNodesAreRefused) {
  uint32_t id;
  {
    TExpToken node;
    node.DataType = dtBlob;
    node.SubType = stMemo;
    node.SetDataSize(4);
    uint8_t image[8];
    CopyCustomFunctionValue(node, image);
    EXPECT_EQ(GetLE32(image), 3);
    id = GetLE32U(image + 4);
    EXPECT_NE(id, 0u);
  }
  EXPECT_EQ(TExpToken::FromValueHandleId(id), nullptr);
  // Zero is the field's initial value, meaning no id taken yet, so it must not find a node.
  EXPECT_EQ(TExpToken::FromValueHandleId(0), nullptr);
}

TEST(ExpTokenTest, NodePredicates) {
  TExpToken upper;
  auto* field = new TExpToken;
  upper.TokenType = etFUNC;
  upper.TokenOperator = eoUPPER;
  field->TokenType = etFIELD;
  EXPECT_TRUE(IsCaseFunction(&upper));
  EXPECT_FALSE(IsCaseFunctionOfField(&upper));
  upper.SetArgument(0, field);
  EXPECT_TRUE(IsCaseFunctionOfField(&upper));
  // Clearing the list frees the column node, so field dangles from here on.
  upper.ArgumentExpTokens.clear();
  upper.TokenOperator = eoTEXTSEARCH;
  EXPECT_FALSE(IsCaseFunction(&upper));
  EXPECT_TRUE(IsTextSearchFunction(&upper));
  EXPECT_FALSE(IsTextSearchFunction(nullptr));
}

TEST(ParseOptionsTest, OneBitPerModifier) {
  const TParseOptions options{pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier};
  EXPECT_EQ(options.Byte(), 4 + 8 + 32);
  EXPECT_TRUE(options.Has(pmAllowParameters));
  EXPECT_FALSE(options.Has(pmAllowAllFields));
  EXPECT_EQ(options.With(pmAllowAllFields).Without(pmAllowAllFields), options);
  // Byte 1 is modifier 0; adding modifier 4 sets 16, giving 17.
  EXPECT_EQ(TParseOptions::FromByte(1).With(pmAllowSubSelects).Byte(), 17);
}

}  // namespace
}  // namespace kormel
