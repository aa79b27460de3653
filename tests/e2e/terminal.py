"""The launcher's terminal panel, driven through a pseudo-terminal: what the
player sees on a console, the notice waiting for Enter, Ctrl-C as Cancel
from any state, and the terminal given back as it was.

The panel's output is kept as the bytes written to the terminal and also
fed to a terminal emulator (pyte) of the same size, with its scrollback: the
width scenarios read the screen as a player would see it, at 40, 80 and 132
columns and across resizes.
"""

import fcntl
import os
import pty
import select
import signal
import struct
import termios
import time

import pyte

from harness import BUILTIN_PORTS, Failure, check, check_equal, sample_bytes, wait_until
from scenarios import scenario

PANEL_TIMEOUT = 15.0


class PanelRun:
    """The launcher started on a pseudo-terminal of its own in a game folder."""

    def __init__(self, ctx, folder, columns=80, rows=60):
        self.record = os.path.join(ctx.dir, "terminal-client.txt")
        self.screen = b""
        self.code = None
        self.emulator = pyte.HistoryScreen(columns, rows, history=2000)
        self.stream = pyte.ByteStream(self.emulator)
        pid, fd = pty.fork()
        if pid == 0:  # the child: the launcher, with the terminal as its controlling one
            try:
                fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
                os.chdir(folder.path)
                os.environ["STUB_CLIENT_RECORD"] = self.record
                os.execv(folder.launcher, [folder.launcher])
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.settings = termios.tcgetattr(fd)

    def read(self, timeout):
        """Takes in what the launcher drew within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:  # the launcher has gone and the terminal closed
                return
            if not data:
                return
            self.screen += data
            self.stream.feed(data)

    def resize(self, columns):
        """Gives the terminal a new width, as a player dragging the window
        does: the emulator first (it cuts its lines, as xterm does), then the
        terminal's size, which sends the launcher SIGWINCH."""
        self.read(0.05)
        rows = self.emulator.lines
        self.emulator.resize(rows, columns)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def display(self):
        """The emulator's screen, one string per row, trailing blanks cut."""
        return [line.rstrip() for line in self.emulator.display]

    def scrollback(self):
        """The rows that scrolled off the top of the screen, oldest first."""
        return ["".join(line[x].data for x in sorted(line)).rstrip()
                for line in self.emulator.history.top]

    def wait_on_screen(self, *texts):
        """Waits until the screen shows every text (each within one row)."""
        deadline = time.monotonic() + PANEL_TIMEOUT
        while time.monotonic() < deadline:
            self.read(0.1)
            shown = "\n".join(self.display())
            if all(text in shown for text in texts):
                return
        raise Failure("the screen never showed %s:\n%s" % (
            " and ".join(repr(t) for t in texts), "\n".join(self.display())))

    def wait_for(self, text):
        deadline = time.monotonic() + PANEL_TIMEOUT
        while text.encode() not in self.screen and time.monotonic() < deadline:
            self.read(0.1)
        check(text.encode() in self.screen, "the panel never showed %r" % text,
              self.screen.decode("latin-1")[-3000:])

    def type(self, keys):
        os.write(self.fd, keys)

    def alive(self):
        return self.code is None and os.waitpid(self.pid, os.WNOHANG) == (0, 0)

    def wait_exit(self):
        deadline = time.monotonic() + PANEL_TIMEOUT
        while time.monotonic() < deadline:
            self.read(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.code = os.waitstatus_to_exitcode(status)
                return self.code
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise Failure("the launcher did not end within %.0fs:\n%s" % (
            PANEL_TIMEOUT, self.screen.decode("latin-1")[-3000:]))

    def close(self):
        if self.code is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except ProcessLookupError:
                pass
        os.close(self.fd)


def check_terminal_restored(run):
    """After the launcher, the terminal echoes and reads lines again."""
    lflag = termios.tcgetattr(run.fd)[3]
    check(lflag & termios.ECHO and lflag & termios.ICANON,
          "the launcher left the terminal without echo or line mode")
    check(run.screen.endswith(b"\x1b[?25h") or b"\x1b[?25h" in run.screen[-64:],
          "the cursor was not shown again")


def panel(ctx, commands, columns=80):
    folder = ctx.folder()
    folder.install_client()
    folder.write("halvoran.lc", commands)
    return PanelRun(ctx, folder, columns)


@scenario
def terminal_notice_waits_for_enter(ctx):
    run = panel(ctx, "message Hello_from_the_server\nserver 127.0.0.1:1\nrun client.bin\n")
    try:
        run.wait_for("Hello_from_the_server")
        run.wait_for("[ OK: Enter ]")
        check("Halvoran Launcher" in run.screen.decode("latin-1"), "no caption on the panel")
        run.read(0.5)
        check(run.alive(), "the launcher went on without the notice being closed")
        check(not os.path.exists(run.record), "the client started while the notice was open")
        run.type(b"\r")
        check_equal(run.wait_exit(), 0, "exit code")
        run.wait_for("Downloads Complete.  Running Client = client.bin")
        check(wait_until(lambda: os.path.exists(run.record), 5), "the client did not start")
        check_terminal_restored(run)
    finally:
        run.close()


@scenario
def terminal_ctrl_c_cancels_an_open_notice(ctx):
    run = panel(ctx, "message Wait\nserver 127.0.0.1:1\nrun client.bin\n")
    try:
        run.wait_for("[ OK: Enter ]")
        run.type(b"\x03")
        check_equal(run.wait_exit(), 0, "exit code")
        check(not os.path.exists(run.record), "the client started after Cancel")
        check_terminal_restored(run)
    finally:
        run.close()


@scenario
def terminal_fatal_stop_stays_until_cancel(ctx):
    run = panel(ctx, "run client.bin\n")
    try:
        run.wait_for("Fatal: No servers defined in halvoran.lc")
        run.read(1.0)
        # Nothing was downloaded: the bar says so, not 100 %.
        text = "\n".join(panel_text(run))
        check("  0%" in text and "100%" not in text, "the bar does not show what was done", text)
        check(run.alive(), "the launcher ended by itself after a fatal stop on a terminal")
        run.type(b"\x03")
        check_equal(run.wait_exit(), 0, "exit code")
        check_terminal_restored(run)
    finally:
        run.close()


# --- Width, resizing and the detail of a download.

def frame_width(columns):
    """The panel's width on a terminal of `columns`: one column less, so
    that no line reaches the last column, within 39..119."""
    return max(39, min(columns - 1, 119))


def check_frame(run, columns, when):
    """The panel on the screen is one frame of the width for `columns`:
    every row starts and ends with its border, none is cut or wrapped."""
    rows = [row for row in run.display() if row.startswith(("+", "|"))]
    shown = "\n".join(run.display())
    check(rows, "no panel on the screen %s" % when, shown)
    titles = [row for row in rows if "Halvoran Launcher" in row]
    check(len(titles) == 1, "%d panel titles on the screen %s, not one" % (len(titles), when), shown)
    width = frame_width(columns)
    for row in rows:
        check(len(row) == width and row[-1] == row[0],
              "a panel row %s is %d wide, not %d, or has no border: %r" % (
                  when, len(row), width, row), shown)


def panel_text(run):
    """The screen's rows inside the frame, without the borders."""
    return [row[2:-2].rstrip() for row in run.display() if row.startswith("| ")]


def slow_release(ctx):
    """Three archives, the second one large and served at 512 KiB/s (about
    four seconds)."""
    release = ctx.publish({"first.pak": {"first.txt": b"one\n"},
                           "big.pak": {"big.dat": sample_bytes(61, 2000000)},
                           "last.pak": {"last.txt": b"three\n"}})
    ctx.nginx({BUILTIN_PORTS[0]: release.dir}, rate_limit={BUILTIN_PORTS[0]: "512k"})
    folder = ctx.folder()
    folder.install_client()
    return folder


def download_detail_at(ctx, columns, resizes=()):
    """The panel at `columns` during the large download: the archive's
    number, bytes done of the total, rate and time left, within the frame;
    then at each width of `resizes` in turn; at the end no frame is left in
    the scrollback."""
    run = PanelRun(ctx, slow_release(ctx), columns)
    try:
        run.wait_on_screen("Archive 2 of 3: big.pak", "KiB/s", " left")
        check_frame(run, columns, "at %d columns" % columns)
        text = "\n".join(panel_text(run))
        check(" MiB of 1.9 MiB" in text or " KiB of 1.9 MiB" in text,
              "no bytes done of the total at %d columns" % columns, text)
        check("Downloading big.pak from 127.0.0.1" in text, "no status text", text)
        for width in resizes:
            run.resize(width)
            run.read(0.6)
            run.wait_on_screen("Archive 2 of 3: big.pak")
            check_frame(run, width, "after a resize to %d columns" % width)
            columns = width
        check_equal(run.wait_exit(), 0, "exit code")
        run.read(0.2)
        check_frame(run, columns, "at the end")
        check("Downloads Complete.  Running Client = client.bin" in " ".join(panel_text(run)),
              "no completion status at the end", "\n".join(run.display()))
        piled = [row for row in run.scrollback() if "Halvoran Launcher" in row or "|" in row]
        check(not piled, "panel rows went into the scrollback", "\n".join(piled))
        check(wait_until(lambda: os.path.exists(run.record), 5), "the client did not start")
    finally:
        run.close()


@scenario
def terminal_download_detail_at_40_columns(ctx):
    download_detail_at(ctx, 40)


@scenario
def terminal_download_detail_at_80_columns_through_resizes(ctx):
    download_detail_at(ctx, 80, resizes=(40, 132, 57))


@scenario
def terminal_download_detail_at_132_columns(ctx):
    download_detail_at(ctx, 132)


@scenario
def terminal_notice_wraps_at_40_columns(ctx):
    word = "Servers-are-down-for-maintenance-until-eight-tonight-please-come-back-later"
    run = panel(ctx, "message %s\nserver 127.0.0.1:1\nrun client.bin\n" % word, 40)
    try:
        run.wait_on_screen("[ OK: Enter ]")
        check_frame(run, 40, "with the notice open")
        lines = panel_text(run)
        start = next((i for i, line in enumerate(lines) if line == "Notice"), None)
        check(start is not None, "no notice box", "\n".join(run.display()))
        shown = "".join(line.strip() for line in lines[start + 1:] if "[ OK: Enter ]" not in line)
        check(word in shown, "the notice text is not whole in the box", "\n".join(run.display()))
        run.type(b"\r")
        check_equal(run.wait_exit(), 0, "exit code")
    finally:
        run.close()


@scenario
def terminal_cancel_says_what_was_kept(ctx):
    run = PanelRun(ctx, slow_release(ctx), 60)
    try:
        run.wait_on_screen("Archive 2 of 3: big.pak", "KiB/s")
        run.type(b"\x03")
        check_equal(run.wait_exit(), 0, "exit code")
        run.read(0.2)
        rows = [row for row in run.display() if row]
        bottom = max(i for i, row in enumerate(rows) if row.startswith("+"))
        after = " ".join(rows[bottom + 1:])
        check_equal(after, "Update cancelled during archive 2 of 3 (big.pak), which was not "
                    "finished. Kept: archive 1 of 3, up to date.", "the lines after the panel")
        check(not os.path.exists(run.record), "the client started after Cancel")
        check_terminal_restored(run)
    finally:
        run.close()
