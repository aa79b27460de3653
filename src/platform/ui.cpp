// The active panel, shared by both systems' window code.
#include "platform/ui.h"

#include <cstdio>

#include "platform/process.h"

namespace platform {

std::string ByteCountText(std::int64_t count) {
  char text[32];
  const double value = static_cast<double>(count);
  if (count < 1024)
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(count));
  else if (count < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", value / 1024);
  else if (count < 1024LL * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MiB", value / (1024 * 1024));
  else
    std::snprintf(text, sizeof text, "%.2f GiB", value / (1024.0 * 1024 * 1024));
  return text;
}

std::string DurationText(std::int64_t seconds) {
  const long long whole = static_cast<long long>(seconds);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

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
