#!/usr/bin/env python3
"""Runs the Windows COM port test program under Wine with COM3 on a Linux
pseudo-terminal: $WINEPREFIX/dosdevices/com3 links to the terminal's slave
side, and this script answers each byte b from the master side with b + 1.

    windows_com_test.py TEST_EXE [GTEST ARGS...]

With PELORIN_WINE_DESKTOP=NAME,WIDTHxHEIGHT the program runs on a virtual
desktop of that name (a window's test).
"""
import os
import pty
import subprocess
import sys
import threading
import tty


def main():
    prefix = os.environ["WINEPREFIX"]
    master, slave = pty.openpty()
    tty.setraw(slave)  # no echo, no line editing, before Wine sets the line
    link = os.path.join(prefix, "dosdevices", "com3")
    os.makedirs(os.path.dirname(link), exist_ok=True)  # a prefix Wine makes at its first run
    saved = os.readlink(link) if os.path.islink(link) else None
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    stop = threading.Event()

    def answer():
        while not stop.is_set():
            try:
                data = os.read(master, 256)
            except OSError:
                return
            os.write(master, bytes((b + 1) & 0xFF for b in data))

    threading.Thread(target=answer, daemon=True).start()
    env = dict(os.environ, WINEDEBUG="-all")
    desktop = os.environ.get("PELORIN_WINE_DESKTOP")
    try:
        if desktop:
            # A window needs a desktop on the display, whatever desktop the
            # prefix's other programs started without one: a virtual desktop
            # of its own. Wine's explorer gives no exit status of the
            # program, so the test program's own verdict decides.
            run = subprocess.run(["wine", "explorer", "/desktop=" + desktop, sys.argv[1],
                                  *sys.argv[2:]], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, errors="replace")
            sys.stdout.write(run.stdout)
            passed = "[  PASSED  ]" in run.stdout and "FAILED TEST" not in run.stdout
            status = 0 if passed else 1
        else:
            status = subprocess.call(["wine", sys.argv[1], *sys.argv[2:]], env=env)
    finally:
        stop.set()
        os.remove(link)
        if saved is not None:
            os.symlink(saved, link)
    return status


if __name__ == "__main__":
    sys.exit(main())
