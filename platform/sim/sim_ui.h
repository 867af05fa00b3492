// The simulated user interface: message boxes are recorded, not shown, and
// answered at once with OK unless the test says nobody is there (then each
// box waits its bound on the virtual clock); the process is an ordinary
// user's on the visible station's input desktop unless the test says
// otherwise; standard error is recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/faults.h"
#include "platform/sim/sim_clock.h"
#include "platform/ui.h"

namespace talv::sim {

class SimUserInterface final : public UserInterface {
 public:
  enum class Op { MessageBox, WindowStationVisible, ThreadOnInputDesktop, RunsAsLocalSystem };
  struct Box {
    std::u16string text;
    std::u16string caption;
    std::uint32_t style = 0;
    std::uint32_t boundMs = 0;
    bool answered = true;
  };

  // With a clock, a box nobody answers lets its bound pass on it.
  explicit SimUserInterface(SimClock* clock = nullptr) : clock_(clock) {}

  int MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t style,
                 std::uint32_t boundMs) override {
    bool answered = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (faults_.Enter(Op::MessageBox)) return ui::kNoAnswer;  // not shown
      answered = answered_;
      boxes_.push_back({text ? text : u"", caption ? caption : u"", style, boundMs, answered});
    }
    if (answered) return 1;  // IDOK
    if (clock_) clock_->Advance(boundMs);
    return ui::kNoAnswer;
  }
  WinError WindowStationVisible(bool* visible) override {
    return Answer(Op::WindowStationVisible, visible_, visible);
  }
  WinError ThreadOnInputDesktop(bool* onInput) override {
    return Answer(Op::ThreadOnInputDesktop, onInputDesktop_, onInput);
  }
  WinError RunsAsLocalSystem(bool* localSystem) override {
    return Answer(Op::RunsAsLocalSystem, localSystem_, localSystem);
  }
  void WriteError(const char16_t* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errorText_ += text ? text : u"";
    errorText_ += u'\n';
  }
  // --- test side -------------------------------------------------------
  FaultPlan<Op>& faults() { return faults_; }
  // Every box shown so far, in order.
  std::vector<Box> Boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  // A service's or an installer's window station: not visible.
  void SetWindowStationVisible(bool visible) { Set(visible_, visible); }
  // A locked console, or another desktop than the input one.
  void SetOnInputDesktop(bool onInput) { Set(onInputDesktop_, onInput); }
  // A service, a package's deferred custom action, a start-up installation.
  void SetLocalSystem(bool localSystem) { Set(localSystem_, localSystem); }
  // Nobody at the console (a disconnected session): boxes close themselves.
  void SetBoxesAnswered(bool answered) { Set(answered_, answered); }
  // Everything written to standard error so far.
  std::u16string ErrorText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errorText_;
  }

 private:
  WinError Answer(Op op, const bool& value, bool* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WinError f = faults_.Enter(op)) return f;
    *out = value;
    return err::kSuccess;
  }
  void Set(bool& field, bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    field = value;
  }

  SimClock* clock_;
  mutable std::mutex mutex_;
  std::vector<Box> boxes_;
  bool visible_ = true;
  bool onInputDesktop_ = true;
  bool localSystem_ = false;
  bool answered_ = true;
  std::u16string errorText_;
  FaultPlan<Op> faults_;
};

}  // namespace talv::sim
