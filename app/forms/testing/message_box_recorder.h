// Answers the program's message boxes in a test and records what they said.
// Answers are taken from the queue; when it is empty OK boxes answer Ok and
// Yes/No boxes answer Yes.
#pragma once

#include <QString>

#include <deque>
#include <vector>

#include "app/forms/message_box.h"

namespace vantrel::testkit {

class MessageBoxRecorder {
 public:
  struct Shown {
    QString Text;
    TMessageIcon Icon;
    TMessageButtons Buttons;
  };

  MessageBoxRecorder() {
    previous_ = SetMessageBoxHandler([this](const QString& text, TMessageIcon icon,
                                            TMessageButtons buttons) {
      shown_.push_back({text, icon, buttons});
      if (!answers_.empty()) {
        const TMessageAnswer a = answers_.front();
        answers_.pop_front();
        return a;
      }
      return buttons == TMessageButtons::YesNo ? TMessageAnswer::Yes : TMessageAnswer::Ok;
    });
  }
  ~MessageBoxRecorder() { SetMessageBoxHandler(std::move(previous_)); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  void Answer(TMessageAnswer answer) { answers_.push_back(answer); }
  const std::vector<Shown>& Boxes() const { return shown_; }
  void Clear() { shown_.clear(); }

 private:
  TMessageBoxHandler previous_;
  std::deque<TMessageAnswer> answers_;
  std::vector<Shown> shown_;
};

}  // namespace vantrel::testkit
