// The launcher's window on Windows: the dialog QUORVEL from the program's
// resources, run modeless by the user-interface thread.
//
// Threads: RunDialog's caller is the user-interface thread; it creates the
// dialog, runs the message loop and handles Cancel. The worker reaches the
// controls only through SetWindowTextA and SendMessageA, which the system
// hands to the user-interface thread and which return once that thread has
// handled them inside its loop. A notice box belongs to the thread that
// shows it (the worker) and has no owner, so the dialog stays responsive.
#include <windows.h>

#include <commctrl.h>
#include <io.h>

#include "platform/ui.h"

namespace platform {

bool StreamIsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

namespace {

// Written on the user-interface thread while the dialog initialises, before
// the worker thread exists; only read afterwards.
HWND DialogWindow = nullptr;
void (*InitDialog)() = nullptr;

class DialogPanel final : public Panel {
 public:
  void SetText(int controlId, const char* text) override {
    SetWindowTextA(GetDlgItem(DialogWindow, controlId), text);
  }
  void SetProgressPos(int position) override {
    // A download sets the bar for every 1024 bytes, and every send waits for
    // the user-interface thread: only a change is sent.
    if (position == lastPosition_)
      return;
    lastPosition_ = position;
    SendMessageA(GetDlgItem(DialogWindow, kProgressBar), PBM_SETPOS, static_cast<WPARAM>(position),
                 0);
  }
  void ShowNoticeBox(const char* text) override { MessageBoxA(nullptr, text, "Notice", MB_OK); }
  [[noreturn]] void EndAfterFatal(const char*) override {
    // The fatal text stays on screen; the user leaves with Cancel.
    for (;;)
      Sleep(1000);
  }

 private:
  int lastPosition_ = -1;  // none sent yet
};

DialogPanel Dialog;

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      DialogWindow = window;
      SetActivePanel(&Dialog);
      InitDialog();
      // TRUE: the dialog manager gives the focus to Cancel, the one tab stop.
      return TRUE;
    case WM_COMMAND:
      // Only Cancel ends the launcher. Escape, the close box and Alt+F4 come
      // as IDCANCEL, which is left to the dialog manager and does nothing.
      if (LOWORD(wParam) == kCancelButton)
        ExitProcess(0);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int RunDialog(void (*onInit)()) {
  InitCommonControls();  // registers the progress bar's window class
  InitDialog = onInit;
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), "QUORVEL", nullptr, DialogProc, 0);
  if (dialog == nullptr)
    return 1;  // no template or no progress bar class
  DialogWindow = dialog;
  ShowWindow(dialog, SW_SHOW);  // always shown, whatever the process was given

  MSG message{};
  // GetMessageA gives 0 for WM_QUIT, which nothing posts, and -1 only for
  // bad arguments; either ends the loop.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageA(DialogWindow, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  return static_cast<int>(message.wParam);
}

}  // namespace platform
