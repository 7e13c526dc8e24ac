// The poster of the kill tests: a forked process that tells its parent what
// it did through a pipe of fixed-size messages, one write each (atomic, below
// PIPE_BUF), and that ends only by the parent's SIGKILL.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>

#include "engine/lib/engine_error.h"

namespace kormel::testing {

template <class Message>
class TKilledChild {
  static_assert(sizeof(Message) <= PIPE_BUF, "a message must be one atomic pipe write");

 public:
  TKilledChild() = default;
  TKilledChild(const TKilledChild&) = delete;
  TKilledChild& operator=(const TKilledChild&) = delete;
  // A test that stops early still leaves no process and no descriptor.
  ~TKilledChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
  }

  // Forks a child that runs Work with the pipe's writing end and exits with
  // its answer (99 when it throws; the error goes to stderr). False when
  // the pipe or the fork fails.
  bool Start(const std::function<int(int)>& Work) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Room for every message of a run: the child never waits on the pipe.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    pid_ = fork();
    if (pid_ < 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (pid_ == 0) {
      close(fds[0]);
      int code = 99;
      try {
        code = Work(fds[1]);
      } catch (const EKORMELEngineError& e) {
        fprintf(stderr, "poster: %u %s\n", unsigned{e.ErrorCode}, e.what());
      } catch (const std::exception& e) {
        fprintf(stderr, "poster: %s\n", e.what());
      }
      _exit(code);
    }
    close(fds[1]);
    in_ = fds[0];
    return true;
  }

  // The next message; False once the pipe is empty and the child gone.
  bool Receive(Message& M) { return read(in_, &M, sizeof M) == static_cast<ssize_t>(sizeof M); }

  // Kills the child and waits for it. True when the kill ended it; False
  // when it had ended by itself, with its exit code in ExitCode.
  bool Kill(int& ExitCode) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return WIFSIGNALED(status);
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
};

}  // namespace kormel::testing
