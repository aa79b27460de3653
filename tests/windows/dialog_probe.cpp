// Reads the state of a running launcher's windows for the Wine end-to-end
// tests, from another process, as a person's tools would see it:
//
//   dialog-probe dialog   the dialog "Halvoran Launcher"
//   dialog-probe notice   the message box "Notice"
//
// Prints NAME=VALUE lines on standard output; rectangles are "X Y WIDTH
// HEIGHT" in screen coordinates, which under Wine are the X screen's.
//   dialog: window, client, cancel (the button's rectangle), close (a point
//           inside the title bar's close box), progress (PBM_GETPOS),
//           caption (the title bar's text, which ends with the dialog's
//           name and carries the update's percent while it runs),
//           ellipsis (1 when the status line ends a long text in "..."),
//           and text-ID for the status line, the label and the problem lines
//   notice: window, text (the message), ok (the OK button's rectangle)
// Exits 1 when the window is not there.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>

namespace {

void PrintRect(const char* name, const RECT& r) {
  std::printf("%s=%ld %ld %ld %ld\n", name, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void PrintText(const char* name, HWND control) {
  char text[1024] = "";
  // WM_GETTEXT with a buffer in this process: the system copies the text.
  SendMessageA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  std::printf("%s=%s\n", name, text);
}

void PrintControl(const char* name, HWND window, int id) {
  RECT r;
  HWND control = GetDlgItem(window, id);
  if (control != nullptr && GetWindowRect(control, &r))
    PrintRect(name, r);
}

// The close box: the point of the title bar, searched from the right along
// its middle row, that the window itself reports as HTCLOSE.
void PrintCloseBox(HWND window, const RECT& frame, const POINT& clientOrigin) {
  const long y = (frame.top + clientOrigin.y) / 2;
  for (long x = frame.right - 1; x > frame.left; --x) {
    LRESULT hit = SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y));
    if (hit == HTCLOSE) {
      std::printf("close=%ld %ld\n", x - 4, y);  // a little inside its right edge
      return;
    }
  }
}

// The launcher's dialog: a dialog-class window whose caption ends with its
// name (the update's progress comes before it).
BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  static const char kName[] = "Halvoran Launcher";
  char caption[256] = "";
  char type[16] = "";
  GetWindowTextA(window, caption, sizeof caption);
  GetClassNameA(window, type, sizeof type);
  const std::size_t length = std::strlen(caption);
  if (std::strcmp(type, "#32770") == 0 && length >= sizeof kName - 1 &&
      std::strcmp(caption + length - (sizeof kName - 1), kName) == 0) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

int ProbeDialog() {
  HWND window = nullptr;
  EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&window));
  if (window == nullptr)
    return 1;
  PrintText("caption", window);
  const LONG statusStyle = GetWindowLongA(GetDlgItem(window, 1006), GWL_STYLE);
  std::printf("ellipsis=%d\n", (statusStyle & SS_ELLIPSISMASK) == SS_ENDELLIPSIS ? 1 : 0);
  RECT frame;
  GetWindowRect(window, &frame);
  PrintRect("window", frame);
  RECT client;
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  std::printf("client=%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  PrintControl("cancel", window, 1007);
  PrintCloseBox(window, frame, origin);
  std::printf("progress=%ld\n",
              static_cast<long>(SendMessageA(GetDlgItem(window, 1005), PBM_GETPOS, 0, 0)));
  const int texts[] = {1006, 1012, 1008, 1009, 1010, 1011};
  for (int id : texts) {
    char name[16];
    std::snprintf(name, sizeof name, "text-%d", id);
    PrintText(name, GetDlgItem(window, id));
  }
  return 0;
}

int ProbeNotice() {
  HWND window = FindWindowA(nullptr, "Notice");
  if (window == nullptr)
    return 1;
  RECT frame;
  GetWindowRect(window, &frame);
  PrintRect("window", frame);
  // A message box's text is the static control 0xFFFF; its OK button IDOK.
  PrintText("text", GetDlgItem(window, 0xFFFF));
  PrintControl("ok", window, IDOK);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "dialog") == 0)
    return ProbeDialog();
  if (argc == 2 && std::strcmp(argv[1], "notice") == 0)
    return ProbeNotice();
  std::fputs("usage: dialog-probe dialog|notice\n", stderr);
  return 2;
}
