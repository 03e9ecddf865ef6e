#pragma once
// Holds off a second run of a handler while one is in progress (the handlers pump events).
namespace updater {

class RunGuard {
public:
  explicit RunGuard(bool& running) : running_(running), entered_(!running) { running_ = true; }
  ~RunGuard() {
    if (entered_) running_ = false;
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  // False when a run was already in progress: the caller returns at once.
  bool entered() const { return entered_; }

private:
  bool& running_;
  bool entered_;
};

}  // namespace updater
