"""The real Qt window as a screen reader meets it, over AT-SPI.

Opens the window on the demo configuration, loads an image through the open
dialog and selects a firmware type, so that the size chooser shows a size;
then reads the accessibility tree and requires for every control a user can
reach a name that says what it is (not what it shows) and a description,
both as the window library gives them (velmora-script's `state`). The open
dialog's buttons must be Russian, whatever LANG says.

Usage, on an X server with a D-Bus session (the accessibility bus is started
on demand):
  xvfb-run -a dbus-run-session -- python3 atspi_test.py VELMORA VELMORA_SCRIPT DEMO
Prints the tree it read.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

class NotFound(Exception):
    pass


def wait_for(what, find, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    raise NotFound(what)


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node, depth=0):
    yield node, depth
    for child in children(node):
        yield from walk(child, depth + 1)


def role(node):
    return node.get_role_name()


def spoken_name(node):
    """The name a screen reader speaks: the label the control is labelled
    by, where it has one, else its own name."""
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            return relation.get_target(0).get_name()
    return node.get_name()


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def application(name):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app.get_name() == name:
            return app
    return None


def x_window(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def click(window, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"],
                   check=True)


def form_controls(app):
    """The main window's own controls, by role, in the order they appear."""
    form = next(w for w in children(app) if w.get_name() == "Velmora")
    return [c for c in children(form) if showing(c)]


def text_of(node):
    if "Text" not in node.get_interfaces():
        return ""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def print_tree(app):
    for node, depth in walk(app):
        relation = f" text={text_of(node)!r}" if role(node) == "text" else ""
        if spoken_name(node) != node.get_name():
            relation = f" labelled-by={spoken_name(node)!r}"
        print(f"{'  ' * depth}[{role(node)}] name={node.get_name()!r}"
              f" description={node.get_description()!r}{relation}")


def main():
    velmora, script, demo = (os.path.abspath(a) for a in sys.argv[1:4])
    failures = []

    def check(ok, message):
        if not ok:
            failures.append(message)

    work = tempfile.mkdtemp(prefix="velmora_atspi_")
    for name in ("fwtypes.cfg", "ppsize.cfg"):
        shutil.copy(os.path.join(demo, name), work)
    # The first firmware type's pool code sits at $1000: 8 MB ($0800).
    image = bytearray(0x2000)
    image[0x1000:0x1002] = (0x0800).to_bytes(2, "little")
    with open(os.path.join(work, "demo.nb0"), "wb") as f:
        f.write(image)

    state = json.loads(subprocess.run([script], cwd=work, input="state\n", capture_output=True,
                                      text=True, check=True).stdout.splitlines()[0])["state"]

    # The accessibility bus and its registry run before the window starts,
    # which then finds them at once.
    Atspi.get_desktop(0).get_child_count()
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([velmora], cwd=work, env=env)
    app = None
    try:
        app = wait_for("the application on the accessibility bus",
                       lambda: application("velmora"))
        window = wait_for("the window", lambda: x_window("^Velmora$"))

        # Load: the dialog, in Russian whatever the desktop's language.
        click(window, 64 + 37, 48 + 12)
        dialog = wait_for("the open dialog", lambda: next(
            (w for w in children(app) if w.get_name() == "Выбор прошивки"), None))
        buttons = {n.get_name() for n, _ in walk(dialog)
                   if role(n) == "push button" and showing(n)}
        print("open dialog buttons:", sorted(buttons))
        check({"Открыть", "Отмена"} <= buttons,
              f"the open dialog's buttons are not Russian: {sorted(buttons)}")
        field = next(n for n, _ in walk(dialog)
                     if role(n) == "text" and "EditableText" in n.get_interfaces() and showing(n)
                     and n.get_state_set().contains(Atspi.StateType.FOCUSED))
        Atspi.EditableText.set_text_contents(field, os.path.join(work, "demo.nb0"))
        opener = next(n for n, _ in walk(dialog)
                      if role(n) == "push button" and n.get_name() == "Открыть")
        Atspi.Action.do_action(opener, 0)
        wait_for("the dialog to close", lambda: x_window("^Выбор прошивки$") is None)

        # Select the first firmware type: the chooser shows its size. The
        # window takes clicks again only once the dialog has let it go.
        def size_shown():
            click(window, 8 + 30, 88 + 8)
            return any(role(c) == "combo box" and c.get_name() == "8 МБ"
                       for c in form_controls(app))
        wait_for("the size shown", size_shown)

        print_tree(app)
        controls = form_controls(app)
        expected = {
            "list": state["ListBox1"], "combo box": state["ComboBox1"], "text": state["Edit1"],
            "check box": state["CheckBox1"],
        }
        for button in ("Button1", "Button2", "Button3"):
            expected["push button " + state[button]["name"]] = state[button]
        seen = set()
        for control in controls:
            key = role(control)
            if key == "push button":
                key += " " + control.get_name()
            want = expected.get(key)
            if want is None:
                continue
            seen.add(key)
            name = spoken_name(control)
            check(name == want["name"], f"{key}: name {name!r}, wanted {want['name']!r}")
            check(name and name != text_of(control) and name != want.get("text"),
                  f"{key}: the name {name!r} is only what the control shows")
            check(control.get_description() == want["description"],
                  f"{key}: description {control.get_description()!r}")
        check(seen == set(expected), f"controls not found: {sorted(set(expected) - seen)}")
        combo = next(c for c in controls if role(c) == "combo box")
        check(combo.get_name() == "8 МБ" and spoken_name(combo) == "Размер пула",
              "the size chooser, showing a size, is not named by its label")
    except NotFound as missing:
        if app:
            print_tree(app)
        failures.append(f"{missing} did not appear")
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"accessibility tree: all checks passed (LANG={os.environ.get('LANG', '')})")


if __name__ == "__main__":
    main()
