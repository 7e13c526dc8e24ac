// The class library's exception family. Every exception the system raises on
// purpose derives from Exception, so a handler can always show Message().
#pragma once

#include <exception>
#include <string>

namespace classlib {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// The dataset framework's database error; the engine's own error derives from it
// so that one handler catches misuse of a component and engine failures alike.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to a value (dates, times, numbers, booleans).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// The silent abort: handlers let it pass without showing anything.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

// Floating-point faults, raised after the fact from result checks or
// fetestexcept (no traps are enabled).
class EMathError : public Exception {
 public:
  using Exception::Exception;
};
class EInvalidOp : public EMathError {
 public:
  EInvalidOp() : EMathError("Invalid floating point operation") {}
};
class EZeroDivide : public EMathError {
 public:
  EZeroDivide() : EMathError("Floating point division by zero") {}
};
class EOverflow : public EMathError {
 public:
  EOverflow() : EMathError("Floating point overflow") {}
};

// An object is not of the class an operation needs (a BLOB stream on a
// field of another kind, a definition collection of a foreign owner).
class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception("Invalid type cast") {}
  using Exception::Exception;
};

// A file that cannot be created, written or read; the message names the file
// and the operating system's reason.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace classlib
