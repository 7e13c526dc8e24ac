/*
 * Rebuilds a condition tree as a new tree in which column-free operands are constants and suitable
 * text patterns are prefix compares. Prepare walks down the input, copies a node without its
 * children and hangs the prepared children on the copy, while PrepareOrFold chooses for an operand
 * between that walk and an evaluation to a constant. Comparisons and LIKE have helpers that change
 * the copy in place. They prepare the operands first, because the pattern tests read the folded
 * constant, but look for UPPER or LOWER in the input node, where folding has not yet removed the
 * call.
 */
#include "engine/expr/filter_preparation.h"

#include <cstring>
#include <string>

#include "engine/expr/expression_tree.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

// The settings of one preparation, unchanged during the walk; the methods are const and work on
// the nodes they are given.
struct TPreparation {
  intptr_t ClientData;
  pEvaluateFieldCallback FieldCallback;
  uint32_t LocaleID;
  bool CaseInsensitive;
  bool NoPartialCompare;

  TExpToken* Prepare(TExpToken* n) const;
  // The reference supplies the type of the result: in Qty = 2.5 with an integer Qty the constant
  // becomes 2. Passing a node as its own reference leaves it the type it has.
  TExpToken* Fold(const TExpToken& reference, TExpToken* subtree) const {
    return EvaluateToConstant(reference, subtree, nullptr, ClientData, FieldCallback, LocaleID);
  }
  // Prepared when it holds a column, else folded against reference.
  TExpToken* PrepareOrFold(TExpToken* n, const TExpToken& reference) const {
    if (n == nullptr) return nullptr;
    return ExpressionContainsField(n) ? Prepare(n) : Fold(reference, n);
  }

  // In both helpers n is the node as written and c its copy, still without children. They fill c
  // and may change its kind, and they return that same c, so the caller may ignore the result.
  TExpToken* PrepareComparison(TExpToken* n, TExpToken* c) const;
  TExpToken* PrepareLike(TExpToken* n, TExpToken* c) const;
};

// Relies on the comparison operators standing next to each other in the enumeration, from eoEQ to
// eoLE.
bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }

// The node's own attributes without its children, which stay with n.
TExpToken* NewCopy(const TExpToken& n) {
  TExpToken* copy = new TExpToken;
  copy->Copy(n);
  return copy;
}

// The sides are not interchangeable: the first must be the case function applied to a column. Both
// must use the same function, so UPPER against LOWER does not count.
bool SameCaseFunctions(const TExpToken* columnSide, const TExpToken* valueSide) {
  return IsCaseFunctionOfField(columnSide) && IsCaseFunction(valueSide) &&
         columnSide->TokenOperator == valueSide->TokenOperator;
}

TExpToken* TrueConstant() {
  TExpToken* constant = new TExpToken;
  constant->TokenType = etCONST;
  constant->TokenLiteral = "TRUE";
  constant->DataType = dtBoolean;
  constant->SetDataSize(2);
  PutLE16(constant->Value(), 1);
  return constant;
}

// c becomes TRUE = TRUE (or TRUE <> TRUE for <>): a wildcard that matches
// every value, NULL included.
void MakeConstantCondition(TExpToken* c) {
  // The operator is left alone and decides the outcome, so it must already be eoEQ or eoNE. The
  // old operands go away here, and a pointer a caller still holds to the pattern must not be used
  // afterwards.
  c->TokenType = etBINARY;
  c->LeftExpToken.reset();
  c->RightExpToken.reset();
  c->LeftExpToken.reset(TrueConstant());
  c->RightExpToken.reset(TrueConstant());
  c->PartialLength = 0;
}

// Cuts a text constant to its first length characters.
void CutText(TExpToken* constant, int32_t length) {
  // One byte more than the text, for the terminating zero: 'ab*' cut to 2 has a data size of 3.
  constant->SetDataSize(length + 1);
  constant->Value()[length] = 0;
}

std::string ConstantText(const TExpToken& constant) {
  const char* text = reinterpret_cast<const char*>(constant.Value());
  // The buffer size bounds the search, so a text that fills its buffer without a terminator is not
  // read past the end.
  return std::string(text, strnlen(text, static_cast<size_t>(constant.ValueBufferSize())));
}

TExpToken* TPreparation::PrepareComparison(TExpToken* n, TExpToken* c) const {
  if (SameCaseFunctions(n->LeftExpToken.get(), n->RightExpToken.get())) c->CaseInsensitive = true;
  c->LeftExpToken.reset(Prepare(n->LeftExpToken.get()));
  // The right operand takes the type of the left one as it was written.
  c->RightExpToken.reset(PrepareOrFold(n->RightExpToken.get(), *n->LeftExpToken));
  TExpToken* right = c->RightExpToken.get();
  if (right == nullptr || right->TokenType != etCONST || right->DataType != dtString ||
      (c->TokenOperator != eoEQ && c->TokenOperator != eoNE))
    return c;
  std::string text = ConstantText(*right);
  const bool trailing = HasTrailingWildcard(text, '*', 0);
  // Nothing to rewrite. A compare node from an earlier preparation leaves here with the kind and
  // PartialLength it was copied with.
  if (!CaseInsensitive && !trailing) return c;
  c->TokenType = etCOMPARE;
  c->CaseInsensitive = CaseInsensitive;
  c->PartialLength = 0;
  // Under NoPartialCompare the star stays in the constant and PartialLength stays 0, so 'ab*' is
  // compared as three ordinary characters. Otherwise 'ab*' becomes 'ab' with PartialLength 2, and
  // '***' becomes empty.
  if (trailing && !NoPartialCompare) {
    while (!text.empty() && text.back() == '*') text.pop_back();
    if (text.empty()) {
      MakeConstantCondition(c);
    } else {
      c->PartialLength = static_cast<int32_t>(text.size());
      CutText(right, c->PartialLength);
    }
  }
  return c;
}

TExpToken* TPreparation::PrepareLike(TExpToken* n, TExpToken* c) const {
  TExpToken* a0 = n->GetArgument(0);
  TExpToken* a1 = n->GetArgument(1);
  TExpToken* a2 = n->GetArgument(2);
  if (SameCaseFunctions(a0, a1)) c->CaseInsensitive = true;
  c->SetArgument(0, Prepare(a0));
  if (a1 != nullptr) c->SetArgument(1, a0 != nullptr ? PrepareOrFold(a1, *a0) : Prepare(a1));
  if (a2 != nullptr) c->SetArgument(2, Prepare(a2));
  const TExpToken* escapeNode = c->GetArgument(2);
  const char escape = escapeNode != nullptr ? static_cast<char>(escapeNode->Value()[0]) : 0;
  TExpToken* pattern = c->GetArgument(1);
  if (pattern == nullptr || c->GetArgument(0) == nullptr || pattern->DataType != dtString) return c;
  std::string text = ConstantText(*pattern);
  if (!HasTrailingWildcard(text, '%', escape) || text.find('_') != std::string::npos) return c;

  // A compare node of the text and the pattern's literal prefix.
  c->TokenType = etCOMPARE;
  c->TokenOperator = n->TokenOperator == eoLIKE ? eoEQ : eoNE;
  // The owning pointers move, not the nodes, so pattern still points to the constant, now the
  // right operand. Clearing the arguments also drops the escape node, whose character was read
  // above.
  c->LeftExpToken = std::move(c->ArgumentExpTokens[0]);
  c->RightExpToken = std::move(c->ArgumentExpTokens[1]);
  c->ArgumentExpTokens.clear();
  // Walks back over the trailing wildcards; an escaped "%" before them
  // stays in the prefix as one literal "%".
  int32_t length = static_cast<int32_t>(text.size());
  char* chars = reinterpret_cast<char*>(pattern->Value());
  // With escape "\", 'ab\%%' starts at length 5. The last "%" is a wildcard, leaving 4; the next
  // is escaped, so its "\" is overwritten with "%" and the length drops to 3, giving 'ab%'. An
  // escaped pair costs one character, and as all the characters passed are "%" by then, cutting at
  // the end keeps the right number.
  for (int32_t i = length - 1; i >= 0 && chars[i] == '%'; --length) {
    if (escape != 0 && i > 0 && chars[i - 1] == escape) {
      chars[i - 1] = '%';
      i -= 2;
    } else {
      i -= 1;
    }
  }
  if (length == 0) {
    MakeConstantCondition(c);
  } else {
    c->PartialLength = length;
    CutText(pattern, length);
  }
  return c;
}

TExpToken* TPreparation::Prepare(TExpToken* n) const {
  if (n == nullptr) return nullptr;
  // The left side of a comparison comes here without passing PrepareOrFold, so this is what turns
  // the -5 of -5 < Qty into a constant.
  if (n->TokenType == etUNARY && !ExpressionContainsField(n->LeftExpToken.get()))
    return Fold(*n, n);
  TExpToken* c = NewCopy(*n);
  // Folding can throw. Children are attached to c as soon as they are made, so freeing c frees
  // them too; the Dismiss at the end hands the tree to the caller.
  TScopeGuard drop([&] { FreeExpression(c); });
  switch (n->TokenType) {
    case etUNARY:
      c->LeftExpToken.reset(Prepare(n->LeftExpToken.get()));
      break;
    case etBINARY:
    case etCOMPARE:
      if (IsComparison(n->TokenOperator) && n->LeftExpToken != nullptr) {
        PrepareComparison(n, c);
      } else {
        // Operands of AND, + and the like do not take each other's type, so each is its own
        // reference.
        if (n->LeftExpToken)
          c->LeftExpToken.reset(PrepareOrFold(n->LeftExpToken.get(), *n->LeftExpToken));
        if (n->RightExpToken)
          c->RightExpToken.reset(PrepareOrFold(n->RightExpToken.get(), *n->RightExpToken));
      }
      break;
    case etEXTBINARY: {
      const TExpOperator op = n->TokenOperator;
      TExpToken* a0 = n->GetArgument(0);
      if (op == eoLIKE || op == eoNOTLIKE) {
        PrepareLike(n, c);
      } else if (op == eoSUBIN || op == eoNOTSUBIN) {
        c->SetArgument(0, Prepare(a0));
        c->SetArgument(1, Prepare(n->GetArgument(1)));
      } else if (a0 != nullptr &&
                 (op == eoIN || op == eoNOTIN || op == eoBETWEEN || op == eoNOTBETWEEN)) {
        // One value without the same function spoils the mark: UPPER(Name) IN (UPPER('abc'), 'x')
        // stays unmarked.
        bool sameCase = IsCaseFunctionOfField(a0);
        for (int32_t i = 1; i < n->ArgumentCount() && sameCase; ++i)
          sameCase = SameCaseFunctions(a0, n->GetArgument(i));
        c->CaseInsensitive = sameCase;
        c->SetArgument(0, Prepare(a0));
        for (int32_t i = 1; i < n->ArgumentCount(); ++i)
          c->SetArgument(i, PrepareOrFold(n->GetArgument(i), *a0));
      }
      break;
    }
    case etFUNC:
      for (int32_t i = 0; i < n->ArgumentCount(); ++i) {
        TExpToken* a = n->GetArgument(i);
        // A list of CASE conditions or results is no value of its own: it
        // is prepared, never folded.
        const bool list = a != nullptr && a->TokenType == etFUNC &&
                          (a->TokenOperator == eoCASEOPTION || a->TokenOperator == eoCASERESULT);
        // The node n stands in as reference for a null argument, which PrepareOrFold returns as
        // null before using it.
        c->SetArgument(i, list ? Prepare(a) : PrepareOrFold(a, a != nullptr ? *a : *n));
      }
      break;
    default:  // columns and constants; etNULL and etTUPLE are copied alike
      break;
  }
  drop.Dismiss();
  return c;
}

}  // namespace

TExpToken* PrepareFilterExpression(TExpToken* tree, intptr_t clientData,
                                   pEvaluateFieldCallback fieldCallback, uint32_t localeID,
                                   bool caseInsensitive, bool noPartialCompare) {
  const TPreparation p{clientData, fieldCallback, localeID, caseInsensitive, noPartialCompare};
  return p.Prepare(tree);
}

bool HasTrailingWildcard(const std::string& text, char wildcard, char escape) {
  const size_t n = text.size();
  if (n == 0) return false;
  auto escaped = [&](size_t at) { return escape != 0 && at > 0 && text[at - 1] == escape; };
  // A leading wildcard is accepted when nothing else follows: '***' passes, '%ab' does not.
  if (text[0] == wildcard && wildcard != escape)
    return text.find_first_not_of(wildcard) == std::string::npos;
  size_t q = text.find(wildcard);
  if (q == std::string::npos) return false;
  if (q == n - 1) return !escaped(q);
  // Here q is before the last character, so text[q + 1] exists. 'ab%%%' steps from 2 to 3 to 4 and
  // succeeds at the end; 'x*y*' stops at 1, where a plain "y" follows an unescaped star.
  for (;;) {
    // A doubled wildcard, or one escaped after the first two characters,
    // lets the walk go on to the next occurrence.
    if (text[q + 1] != wildcard) {
      if (q <= 1 || !escaped(q)) return false;
    }
    const size_t next = text.find(wildcard, q + 1);
    if (next == std::string::npos) return false;
    if (next == n - 1) return next >= 2 && !escaped(next);
    q = next;
  }
}

}  // namespace kormel
