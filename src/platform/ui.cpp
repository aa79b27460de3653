// The active panel, shared by both systems' window code.
#include "platform/ui.h"

#include <cstdio>

#include "platform/process.h"

namespace platform {
namespace {

// Used before a window exists and by programs without one: drops every
// change. A fatal stop with no one to see it ends the process (exit code 2).
class DiscardingPanel final : public Panel {
 public:
  void SetText(int, const char*) override {}
  void SetProgressPos(int) override {}
  void ShowNoticeBox(const char*) override {}
  [[noreturn]] void EndAfterFatal(const char*) override {
    std::fflush(nullptr);
    ExitProcessNow(2);
  }
};

DiscardingPanel Discarding;
Panel* Active = &Discarding;

}  // namespace

Panel& ActivePanel() {
  return *Active;
}

void SetActivePanel(Panel* panel) {
  Active = panel != nullptr ? panel : &Discarding;
}

}  // namespace platform
