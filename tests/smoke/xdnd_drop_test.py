"""A real drop onto the Qt window from a small XDND source, as a file
manager makes it: a file that cannot be loaded is dropped, and the drop must
be finished (XdndFinished, with the copy action) before the error box about
it is shown, so that the file manager is never held while the box waits for
the user. Then a file is dragged offering only a move, as a file manager
does without Ctrl: the drop is finished as not taken, so the source keeps
its file, and a box says which drag works. Then the window is closed with
Exit.

Usage: xdnd_drop_test.py VELMORA DEMO_FOLDER, on an X server (xvfb-run).
Debian's Python, which has python3-xlib."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, protocol

TIMEOUT = 15


def find_window(name):
    """The visible window of that name, or None."""
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', name],
                           capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def wait_for(what, check):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.05)
    sys.exit(f'FAIL: {what} within {TIMEOUT} s')


class Source:
    """The dragging side of XDND for one file."""

    def __init__(self, uri):
        self.d = display.Display()
        self.atom = lambda name: self.d.intern_atom(name)
        self.uri = uri.encode()
        self.window = self.d.screen().root.create_window(
            0, 0, 1, 1, 0, X.CopyFromParent, X.InputOnly, X.CopyFromParent)
        self.window.set_selection_owner(self.atom('XdndSelection'), X.CurrentTime)
        self.d.flush()

    def send(self, target, kind, data):
        event = protocol.event.ClientMessage(
            window=target, client_type=self.atom(kind),
            data=(32, (data + [0] * 5)[:5]))
        target.send_event(event, event_mask=X.NoEventMask)
        self.d.flush()

    def serve(self, event):
        """Answers the target's request for the dropped file's URI."""
        prop = event.property or event.target
        if event.target == self.atom('text/uri-list'):
            event.requestor.change_property(prop, event.target, 8, self.uri + b'\r\n')
        else:
            prop = X.NONE
        notify = protocol.event.SelectionNotify(
            time=event.time, requestor=event.requestor, selection=event.selection,
            target=event.target, property=prop)
        event.requestor.send_event(notify)
        self.d.flush()

    def wait_message(self, kind):
        """The next message of that kind to the source; requests for the
        data are answered meanwhile."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            while self.d.pending_events():
                event = self.d.next_event()
                if event.type == X.SelectionRequest:
                    self.serve(event)
                elif event.type == X.ClientMessage and event.client_type == self.atom(kind):
                    return event
            time.sleep(0.01)
        return None

    def drop(self, target_id, action='XdndActionCopy'):
        target = self.d.create_resource_object('window', target_id)
        aware = target.get_full_property(self.atom('XdndAware'), Xatom.ATOM)
        if not aware:
            sys.exit('FAIL: the window takes no XDND drops')
        version = min(5, aware.value[0])
        geometry = target.get_geometry()
        origin = target.translate_coords(self.d.screen().root, 0, 0)
        x, y = -origin.x + geometry.width // 2, -origin.y + geometry.height // 2
        me = self.window.id
        self.send(target, 'XdndEnter', [me, version << 24, self.atom('text/uri-list')])
        self.send(target, 'XdndPosition',
                  [me, 0, (x << 16) | y, X.CurrentTime, self.atom(action)])
        status = self.wait_message('XdndStatus')
        if status is None or not status.data[1][1] & 1:
            sys.exit(f'FAIL: the window let no drop offered as {action} through to its end')
        self.send(target, 'XdndDrop', [me, 0, X.CurrentTime])
        finished = self.wait_message('XdndFinished')
        if finished is None:
            sys.exit('FAIL: the drop was not finished: the box holds it')
        return finished


def close_box(what):
    """Waits for the error box, then closes it with Return."""
    box = wait_for(what, lambda: find_window('^Ошибка$'))
    print(f'then {what} came')
    subprocess.run(['xdotool', 'windowfocus', '--sync', str(box), 'key', 'Return'], check=True)
    wait_for('the box to close', lambda: not find_window('^Ошибка$'))


def main():
    velmora, demo = sys.argv[1:3]
    work = tempfile.mkdtemp()
    try:
        for name in ('fwtypes.cfg', 'ppsize.cfg'):
            shutil.copy(os.path.join(demo, name), work)
        # A file that cannot be loaded: no write bit, which the window refuses.
        image = os.path.join(work, 'locked.nb0')
        with open(image, 'wb') as f:
            f.write(bytes(64))
        os.chmod(image, 0o444)
        tool = subprocess.Popen([velmora], cwd=work)
        try:
            window = wait_for('the Velmora window', lambda: find_window('^Velmora$'))
            if find_window('^Ошибка$'):
                sys.exit('FAIL: an error box before the drop')
            source = Source('file://' + image)
            finished = source.drop(window)
            action = finished.data[1][2]
            if not finished.data[1][1] & 1 or action != source.atom('XdndActionCopy'):
                sys.exit(f'FAIL: the drop was finished as {source.d.get_atom_name(action)}')
            print('the drop was finished, as a copy, with nobody closing a box')
            close_box('the error box about the drop')
            # A file the window could load, offered only to be moved.
            movable = os.path.join(work, 'movable.nb0')
            with open(movable, 'wb') as f:
                f.write(bytes(64))
            finished = Source('file://' + movable).drop(window, 'XdndActionMove')
            if finished.data[1][1] & 1:
                sys.exit('FAIL: a drop offered only as a move was taken')
            if not os.path.exists(movable):
                sys.exit('FAIL: the moved file is gone')
            print('a drop offered only as a move was finished as not taken')
            close_box('the box that says which drag works')
            # Exit is at 120,264, 75 x 25.
            subprocess.run(['xdotool', 'mousemove', '--window', str(window), '157', '276',
                            'click', '1'], check=True)
            code = tool.wait(timeout=TIMEOUT)
            if code != 0:
                sys.exit(f'FAIL: the tool ended with {code}')
        finally:
            if tool.poll() is None:
                tool.kill()
    finally:
        shutil.rmtree(work)
    print('XDND drop: finished before the box, and a move refused in words')


if __name__ == '__main__':
    main()
