// Whether a cursor's forward step may leave out the full step's frame where
// nothing it guards against can have happened (cursor_navigation.cpp): on
// by default. Tests switch it off to hold the short steps against the full
// ones.
#pragma once

namespace kormel {

void SetShortCursorSteps(bool Value);
bool ShortCursorSteps();

}  // namespace kormel
