"""The launcher's terminal panel, driven through a pseudo-terminal: what the
player sees on a console, the notice waiting for Enter, Ctrl-C as Cancel
from any state, and the terminal given back as it was.

The panel's screen is read as the bytes written to the terminal; the
scenarios look for texts in what was drawn, not at cursor positions.
"""

import os
import pty
import select
import signal
import termios
import time

from harness import Failure, check, check_equal, wait_until
from scenarios import scenario

PANEL_TIMEOUT = 15.0


class PanelRun:
    """The launcher started on a pseudo-terminal of its own in a game folder."""

    def __init__(self, ctx, folder):
        self.record = os.path.join(ctx.dir, "terminal-client.txt")
        self.screen = b""
        self.code = None
        pid, fd = pty.fork()
        if pid == 0:  # the child: the launcher, with the terminal as its controlling one
            try:
                os.chdir(folder.path)
                os.environ["STUB_CLIENT_RECORD"] = self.record
                os.execv(ctx.paths.launcher, [ctx.paths.launcher])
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


def panel(ctx, commands):
    folder = ctx.folder()
    folder.install_client()
    folder.write("halvoran.lc", commands)
    return PanelRun(ctx, folder)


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
        run.wait_for("100%")
        run.read(1.0)
        check(run.alive(), "the launcher ended by itself after a fatal stop on a terminal")
        run.type(b"\x03")
        check_equal(run.wait_exit(), 0, "exit code")
        check_terminal_restored(run)
    finally:
        run.close()
