// The launcher's window on Windows: the dialog QUORVEL from the program's
// resources, run modeless by the user-interface thread.
//
// Threads: RunDialog's caller is the user-interface thread; it creates the
// dialog, runs the message loop and handles Cancel. The worker reaches the
// controls only through SetWindowTextA and SendMessageA, which the system
// hands to the user-interface thread and which return once that thread has
// handled them inside its loop. A notice box belongs to the thread that
// shows it (the worker) and has no owner, so the dialog stays responsive.
// The whole update's progress goes to the caption and to the taskbar button
// (ITaskbarList3, Windows 7 and later; nothing where the system has none):
// the worker posts it, so a download never waits for the window, and the
// user-interface thread, which owns the taskbar object, shows it.
#include <windows.h>

#include <commctrl.h>
#include <io.h>
#include <shobjidl.h>

#include <mutex>
#include <string>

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

// Posted by the worker: the caption and the bar of the taskbar button
// changed (WholeShown), or the work's state (wParam, a WorkState).
constexpr UINT kWholeMessage = WM_APP + 1;
constexpr UINT kStateMessage = WM_APP + 2;

// The user-interface thread's: the taskbar button, or nullptr.
ITaskbarList3* Taskbar = nullptr;
// The template's caption, the one shown when no update runs.
char PlainCaption[256] = "";

// The whole update as the worker saw it last, for the user-interface thread.
std::mutex WholeMutex;
std::string WholeCaption;
int WholePercent = -1;
bool WholeEnded = false;  // after a fatal stop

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
  void ShowWhole(const WholeProgress& whole) override {
    // "49% - 0:30 left - Halvoran Launcher": posted only when it changes.
    std::string caption = PlainCaption;
    if (whole.percent >= 0) {
      caption = std::to_string(whole.percent) + "%" + (whole.left.empty() ? "" : " - ") +
                whole.left + " - " + PlainCaption;
    }
    {
      std::lock_guard<std::mutex> lock(WholeMutex);
      if (WholeEnded || (caption == WholeCaption && whole.percent == WholePercent))
        return;
      WholeCaption = caption;
      WholePercent = whole.percent;
    }
    PostMessageA(DialogWindow, kWholeMessage, 0, 0);
  }
  void ShowState(WorkState state) override {
    if (state == WorkState::kFailed) {
      std::lock_guard<std::mutex> lock(WholeMutex);
      WholeEnded = true;
    }
    PostMessageA(DialogWindow, kStateMessage, static_cast<WPARAM>(state), 0);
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

// User-interface thread: the taskbar button, where the system has one.
void CreateTaskbar() {
  if (FAILED(CoInitialize(nullptr)))
    return;
  ITaskbarList3* taskbar = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&taskbar)))) {
    return;
  }
  if (FAILED(taskbar->HrInit())) {
    taskbar->Release();
    return;
  }
  Taskbar = taskbar;
}

// User-interface thread: shows what the worker posted.
void ShowWholeNow(HWND window) {
  std::string caption;
  int percent;
  {
    std::lock_guard<std::mutex> lock(WholeMutex);
    caption = WholeCaption;
    percent = WholePercent;
  }
  SetWindowTextA(window, caption.c_str());
  if (Taskbar != nullptr && percent >= 0)
    Taskbar->SetProgressValue(window, static_cast<ULONGLONG>(percent), 100);
}

void ShowStateNow(HWND window, WorkState state) {
  // After a fatal stop the update no longer runs: the caption is the
  // window's own again (ShowWhole no longer changes it).
  if (state == WorkState::kFailed)
    SetWindowTextA(window, PlainCaption);
  if (Taskbar == nullptr)
    return;
  const TBPFLAG flag = state == WorkState::kFailed   ? TBPF_ERROR
                       : state == WorkState::kPaused ? TBPF_PAUSED
                                                     : TBPF_NORMAL;
  Taskbar->SetProgressState(window, flag);
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      DialogWindow = window;
      GetWindowTextA(window, PlainCaption, sizeof PlainCaption);
      WholeCaption = PlainCaption;
      // A status text wider than its control ends in "..." instead of being
      // cut at a word; the whole text is in the log. The template is left as
      // it is: the style is added here.
      HWND status = GetDlgItem(window, kStatusLine);
      SetWindowLongA(status, GWL_STYLE,
                     (GetWindowLongA(status, GWL_STYLE) & ~SS_ELLIPSISMASK) | SS_ENDELLIPSIS);
      CreateTaskbar();
      SetActivePanel(&Dialog);
      InitDialog();
      // TRUE: the dialog manager gives the focus to Cancel, the one tab stop.
      return TRUE;
    }
    case kWholeMessage:
      ShowWholeNow(window);
      return TRUE;
    case kStateMessage:
      ShowStateNow(window, static_cast<WorkState>(wParam));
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
