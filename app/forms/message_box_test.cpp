/*
 * Checks the answers a recorder gives in place of a user and the text shown for exceptions of
 * several types. The exceptions pass through GuardedCall, so catching, wording and display are
 * tested together.
 */
#include "app/forms/message_box.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/forms/testing/message_box_recorder.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

TEST(MessageBox, TestsAnswerInsteadOfAUser) {
  testkit::MessageBoxRecorder boxes;
  // Covers one box only: the first question gets No, the second falls back to Yes.
  boxes.Answer(TMessageAnswer::No);
  EXPECT_EQ(ShowMessageBox("Continue?", TMessageIcon::Warning, TMessageButtons::YesNo),
            TMessageAnswer::No);
  EXPECT_EQ(ShowMessageBox("Continue?", TMessageIcon::Warning, TMessageButtons::YesNo),
            TMessageAnswer::Yes);
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].Text, "Continue?");
  EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Warning);
}

TEST(MessageBox, ExceptionsShowTheDefaultHandlersText) {
  // Each case pairs an exception with its box text. The byte E9 is "é" in Windows-1252, and it
  // sorts after ".", so a full stop follows.
  struct Case {
    std::exception_ptr error;
    const char* shown;  // nullptr: nothing shown
  } cases[] = {
      {std::make_exception_ptr(classlib::Exception("Unable to write to x")),
       "Unable to write to x."},
      {std::make_exception_ptr(classlib::EConvertError("'x' is not a valid time.")),
       "'x' is not a valid time."},
      {std::make_exception_ptr(classlib::Exception("Stop!")), "Stop!"},
      {std::make_exception_ptr(classlib::Exception("Caf\xE9")), "Caf\u00E9."},
      {std::make_exception_ptr(std::runtime_error("boom")), "boom."},
      {std::make_exception_ptr(classlib::EAbort()), nullptr},
  };
  for (const auto& c : cases) {
    // A new recorder for each case starts the count of boxes at zero.
    testkit::MessageBoxRecorder boxes;
    GuardedCall([&] { std::rethrow_exception(c.error); });
    if (c.shown == nullptr) {
      EXPECT_TRUE(boxes.Boxes().empty());
      continue;
    }
    ASSERT_EQ(boxes.Boxes().size(), 1u) << c.shown;
    EXPECT_EQ(boxes.Boxes()[0].Text, QString::fromUtf8(c.shown));
    EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Error);
  }
}

}  // namespace
}  // namespace vantrel
