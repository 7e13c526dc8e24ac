// Sweeps an operation over injected file failures: the operation runs with
// its 1st, 2nd, 3rd ... counted file operation failing (file_faults.h) until
// a run completes without the fault striking. After every run the caller's
// check states the invariant the operation keeps on every way out (no crash
// is implied by getting there): nothing left open or locked, the files as
// they were before or whole.
//
//   SweepFileFaults({.Setup = [&] { ...fresh state... },
//                    .Operation = [&] { table.Rename("B"); },
//                    .Check = [&](const TFaultRun& run) { ... }});
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/file_faults.h"
#include "engine/core/file_registry.h"
#include "engine/lib/engine_error.h"

namespace kormel::testing {

// One run of a sweep.
struct TFaultRun {
  // The counted operation that was made to fail.
  int64_t FailAt = 0;
  // False only in the last run, which completed untouched.
  bool Struck = false;
  // The engine error the operation raised; 0 when it completed.
  uint16_t Code = 0;
  // What failed, as "write of <file>".
  std::string Strike;
};

struct TFaultSweep {
  // What fails and how; FailAt is set by the sweep.
  TFileFault Fault;
  // Before every run, with no fault armed: brings back the state to start
  // from.
  std::function<void()> Setup;
  std::function<void()> Operation;
  // After every run, with no fault armed.
  std::function<void(const TFaultRun&)> Check;
  // When the operation raised, the engine's open physical files are as many
  // as before it ran: nothing it opened stays open.
  bool NothingLeftOpen = true;
  // A bound that only a fault never completing the operation can reach.
  int64_t MaxRuns = 2000;
};

// Open physical file objects of the engine (0 without an engine).
inline int32_t OpenPhysicalFiles() {
  TDataEngine* engine = GetDataEngine();
  return engine != nullptr ? engine->Files().Count(false) : 0;
}

// Arms a fault for a scope.
class TFileFaultScope {
 public:
  explicit TFileFaultScope(const TFileFault& fault) { ArmFileFault(fault); }
  ~TFileFaultScope() { DisarmFileFault(); }
  TFileFaultScope(const TFileFaultScope&) = delete;
  TFileFaultScope& operator=(const TFileFaultScope&) = delete;
};

// Runs the sweep; answers the number of runs the fault struck in (the
// operation's counted file operations).
inline int64_t SweepFileFaults(const TFaultSweep& sweep) {
  for (int64_t n = 1; n <= sweep.MaxRuns; ++n) {
    if (sweep.Setup) sweep.Setup();
    TFaultRun run;
    run.FailAt = n;
    const int32_t open_before = OpenPhysicalFiles();
    {
      TFileFault fault = sweep.Fault;
      fault.FailAt = n;
      TFileFaultScope scope(fault);
      try {
        sweep.Operation();
      } catch (const EKORMELEngineError& e) {
        run.Code = e.ErrorCode;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "failing operation " << n << " raised a non-engine error: " << e.what();
        run.Code = 0xFFFF;
      }
      run.Struck = FileFaultStruck();
      run.Strike = FileFaultStrikeText();
    }
    SCOPED_TRACE(::testing::Message()
                 << "failing operation " << n << " (" << run.Strike << "), error " << run.Code);
    if (!run.Struck && run.Code != 0) {
      ADD_FAILURE() << "failed without an injected fault";
    }
    if (run.Code != 0 && sweep.NothingLeftOpen) {
      EXPECT_EQ(OpenPhysicalFiles(), open_before) << "a file stayed open";
    }
    if (sweep.Check) sweep.Check(run);
    if (!run.Struck) return n - 1;
  }
  ADD_FAILURE() << "the operation never completed within " << sweep.MaxRuns << " runs";
  return sweep.MaxRuns;
}

}  // namespace kormel::testing
