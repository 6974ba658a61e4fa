"""Drives a running program through the accessibility bus (AT-SPI) only, as a screen-reader
user would: finds controls by role and name, presses them through their "Press" action,
fills fields through their editable text, and waits for what should appear. A control that
cannot be found or pressed fails with its name and the tree as the bus shows it."""

import time

import pyatspi


class A11yFailure(Exception):
    pass


def _role(node):
    try:
        return node.getRoleName()
    except Exception:
        return "?"


def _name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def _showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def _children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def walk(node, showing_only=True):
    """Every node below `node` (depth first, reading order), skipping what is not shown."""
    for child in _children(node):
        if child is None:
            continue
        if showing_only and not _showing(child):
            continue
        yield child
        yield from walk(child, showing_only)


def describe(node, depth=0, limit=600):
    lines = []

    def visit(n, d):
        if len(lines) >= limit:
            return
        try:
            actions = n.queryAction()
            names = [actions.getName(i) for i in range(actions.nActions)]
        except NotImplementedError:
            names = []
        except Exception:
            names = []
        flags = "" if _showing(n) else " (hidden)"
        lines.append("  " * d + f"{_role(n)} {_name(n)!r} {names}{flags}")
        for c in _children(n):
            if c is not None:
                visit(c, d + 1)

    visit(node, depth)
    return "\n".join(lines)


class App:
    """The program's node on the bus, found by its process id."""

    def __init__(self, pid, alive=lambda: True, timeout=30.0):
        self.pid = pid
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and alive():
            desktop = pyatspi.Registry.getDesktop(0)
            for app in _children(desktop):
                try:
                    if app is not None and app.get_process_id() == pid:
                        self.node = app
                        return
                except Exception:
                    pass
            time.sleep(0.2)
        raise A11yFailure(f"the program (pid {pid}) {'never appeared on the accessibility bus' if alive() else 'ended'}")

    def tree(self):
        return describe(self.node)

    def find_all(self, role=None, name=None, contains=None):
        found = []
        for n in walk(self.node):
            if role is not None and _role(n) != role:
                continue
            if name is not None and _name(n) != name:
                continue
            if contains is not None and contains not in _name(n):
                continue
            found.append(n)
        return found

    def wait_for(self, role=None, name=None, contains=None, timeout=15.0, what=None):
        deadline = time.monotonic() + timeout
        while True:
            found = self.find_all(role, name, contains)
            if found:
                return found[0]
            if time.monotonic() > deadline:
                label = what or f"{role or 'node'} {name or contains!r}"
                raise A11yFailure(f"not found: {label}\n---- accessible tree ----\n{self.tree()}")
            time.sleep(0.1)

    def wait_gone(self, role=None, name=None, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.find_all(role, name):
            if time.monotonic() > deadline:
                raise A11yFailure(f"still shown: {role} {name!r}\n---- accessible tree ----\n{self.tree()}")
            time.sleep(0.1)

    def press(self, role, name, timeout=15.0):
        """Finds the control and runs its "Press" action; returns the node."""
        node = self.wait_for(role, name, timeout=timeout)
        do_action(node, "Press", f"{role} {name!r}")
        return node

    def fill(self, name, text, timeout=15.0):
        """Writes `text` into the text field named `name` through its editable text."""
        node = self.wait_for("text", name, timeout=timeout)
        set_text(node, text, f"text field {name!r}")
        return node


def action_names(node):
    try:
        actions = node.queryAction()
    except NotImplementedError:
        return []
    return [actions.getName(i) for i in range(actions.nActions)]


def do_action(node, action, label):
    try:
        actions = node.queryAction()
    except NotImplementedError:
        raise A11yFailure(f"{label} has no actions")
    for i in range(actions.nActions):
        if actions.getName(i) == action:
            if not actions.doAction(i):
                raise A11yFailure(f"{label}: the {action} action was refused")
            return
    raise A11yFailure(f"{label} has no {action} action (it has {action_names(node)})")


def set_text(node, text, label):
    """Replaces the field's text through its editable text where the toolkit offers it, else
    as a screen reader's user types: focus through the field's own action, then keys."""
    try:
        editable = node.queryEditableText()
    except NotImplementedError:
        editable = None
    if editable is not None:
        if not editable.setTextContents(text):
            raise A11yFailure(f"{label} refused its text")
        return
    do_action(node, "SetFocus", label)
    deadline = time.monotonic() + 5
    while not focused(node):
        if time.monotonic() > deadline:
            raise A11yFailure(f"{label} did not take the focus")
        time.sleep(0.05)
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    deadline = time.monotonic() + 5
    while text_of(node) != text:
        if time.monotonic() > deadline:
            raise A11yFailure(f"{label} reads {text_of(node)!r} after typing {text!r}")
        time.sleep(0.05)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ""


def focused(node):
    try:
        return node.getState().contains(pyatspi.STATE_FOCUSED)
    except Exception:
        return False


KEYSYMS = {"Escape": 0xFF1B, "Tab": 0xFF09, "Return": 0xFF0D}


def press_key(name):
    """A key press and release as the accessibility bus's device controller delivers it."""
    pyatspi.Registry.generateKeyboardEvent(KEYSYMS[name], None, pyatspi.KEY_SYM)
