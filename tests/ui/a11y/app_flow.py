"""A screen-reader user's walk through the program, only through the accessibility bus:
create a group with two other participants, open it and read its member list, invite from
its QR page, open the account screen and read its title line. Sheets and menus must show in
the tree with the focus inside, close on Esc and give the focus back to their opener.

    app_flow.py <pictally>

Needs a session bus with the accessibility bus (dbus-run-session), an X display, and
PICTALLY_TEST_BACKEND_URL / PICTALLY_TEST_PUBLISHABLE_KEY of a throwaway backend.
"""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

from atspi_driver import A11yFailure, App, do_action, focused, press_key, set_text, text_of

GROUP = "Hyttetur Hemsedal"
ME = "Kari"
OTHERS = ["Ola", "Per"]


class Announcements:
    """What a screen reader would hear announced: alerts that appear, and announcement events."""

    def __init__(self, pid):
        self.pid = pid
        self.heard = []
        for event in ("object:state-changed:showing", "object:announcement", "window:create"):
            pyatspi.Registry.registerEventListener(self._on_event, event)

    def _on_event(self, event):
        try:
            source = event.source
            if source.get_process_id() != self.pid:
                return
            if event.type.startswith("object:state-changed:showing") and not event.detail1:
                return
            if source.getRoleName() in ("alert", "notification") or event.type.startswith("object:announcement"):
                self.heard.append(source.name or str(event.any_data))
        except Exception:
            pass

    def wait_for(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pump()
            if any(text in h for h in self.heard):
                return
            time.sleep(0.05)
        raise A11yFailure(f"never announced: {text!r} (heard {self.heard})")


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_until(what, check, app, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise A11yFailure(f"{what}\n---- accessible tree ----\n{app.tree()}")
        pump()
        time.sleep(0.05)


def focused_node(app):
    # Focus scopes on the way down (page, tool bar) read as focused too; the control is the
    # deepest of them.
    found = None
    for node in app.find_all():
        if focused(node):
            found = node
    return found


def expect_focus(app, role, name, why):
    def check():
        node = focused_node(app)
        return node is not None and node.getRoleName() == role and (node.name or "") == name

    wait_until(f"{why}: the focus should be on {role} {name!r}, "
               f"it is on {describe_focus(app)}", check, app)


def describe_focus(app):
    node = focused_node(app)
    return "nothing" if node is None else f"{node.getRoleName()} {node.name!r}"


def step(title):
    print(f"-- {title}", flush=True)


def run(app_path):
    home = tempfile.mkdtemp(prefix="pictally-a11y-home.")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "PICTALLY_BACKEND_URL": os.environ["PICTALLY_TEST_BACKEND_URL"],
        "PICTALLY_BACKEND_PUBLISHABLE_KEY": os.environ["PICTALLY_TEST_PUBLISHABLE_KEY"],
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
        "QT_QPA_PLATFORM": "xcb",
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log = open(os.path.join(home, "app.log"), "w+")
    program = start(app_path, env, log)
    # A second person on the same computer, for the invitation.
    joiner_log = open(os.path.join(home, "joiner.log"), "w+")
    joiner = []

    def start_joiner(link):
        joiner.append(start(app_path, env, joiner_log, profile="b", link=link))
        return joiner[-1]

    try:
        flow(program, start_joiner)
    except A11yFailure:
        log.seek(0)
        sys.stderr.write("---- program output ----\n" + log.read()[-4000:] + "\n")
        raise
    finally:
        for other in joiner:
            other.terminate()
            try:
                other.wait(timeout=10)
            except subprocess.TimeoutExpired:
                other.kill()
                other.wait()
        program.terminate()
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        subprocess.run(["rm", "-rf", home], check=False)


def start(app_path, env, log, profile="a11y", link=None):
    """Starts the program; again when the virtual display was not answering yet (on a busy
    machine the display can lag behind its launcher)."""
    for attempt in range(3):
        arguments = [app_path, "--profile", profile] + ([link] if link else [])
        program = subprocess.Popen(arguments, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            program.wait(timeout=3)
        except subprocess.TimeoutExpired:
            return program
        log.seek(0)
        if "could not connect to display" not in log.read():
            return program
        log.seek(0)
        log.truncate()
        time.sleep(2)
    return program


def flow(program, start_joiner):
    app = App(program.pid, alive=lambda: program.poll() is None)
    heard = Announcements(program.pid)

    step("home: the theme menu opens with the focus inside, Esc closes it")
    # A keyboard user reaches the header's controls with Tab from the start.
    theme = app.wait_for("push button", "Tema", timeout=30)
    press_key("Tab")
    expect_focus(app, "push button", "Konto", "after the first Tab")
    press_key("Tab")
    expect_focus(app, "push button", "Tema", "after the second Tab")
    do_action(theme, "Press", "push button 'Tema'")
    app.wait_for("menu item", "Lyst")
    wait_until("the theme menu should take the focus",
               lambda: (focused_node(app) is not None and focused_node(app).getRoleName()
                        in ("check menu item", "menu item", "menu", "popup menu")), app)
    press_key("Escape")
    app.wait_gone("menu item", "Lyst")
    expect_focus(app, "push button", "Tema", "after Esc closes the theme menu")

    step("home: the new group sheet opens with the group name focused, Esc closes it")
    create = app.wait_for("push button", "Ny gruppe")
    do_action(create, "SetFocus", "push button 'Ny gruppe'")
    do_action(create, "Press", "push button 'Ny gruppe'")
    app.wait_for("text", "Gruppenavn")
    expect_focus(app, "text", "Gruppenavn", "when the new group sheet opens")
    press_key("Escape")
    app.wait_gone("text", "Gruppenavn")
    expect_focus(app, "push button", "Ny gruppe", "after Esc closes the new group sheet")

    step("home: Tab walks the new group sheet in reading order")
    app.press("push button", "Ny gruppe")
    expect_focus(app, "text", "Gruppenavn", "when the new group sheet opens")
    for role, name in [("text", "Ditt navn"), ("text", "Navn"), ("push button", "Fjern"),
                       ("push button", "Legg til deltaker"), ("push button", "Opprett gruppe")]:
        press_key("Tab")
        expect_focus(app, role, name, "after Tab in the new group sheet")

    step("home: create a group with two other participants")
    app.fill("Gruppenavn", GROUP)
    app.fill("Ditt navn", ME)
    app.fill("Navn", OTHERS[0])
    app.press("push button", "Legg til deltaker")
    wait_until("a second participant field should appear", lambda: len(app.find_all("text", "Navn")) == 2, app)
    field = app.find_all("text", "Navn")[1]
    set_text(field, OTHERS[1], "the second participant's text field 'Navn'")
    app.press("push button", "Opprett gruppe")
    app.wait_gone("text", "Gruppenavn")

    step("home: open the new group's card")
    app.press("push button", GROUP, timeout=20)

    step("group: read the member list")
    app.press("page tab", "Deltakere")
    for name in [ME] + OTHERS:
        app.wait_for("list item", contains=f"{name}, ", what=f"the member row of {name}")
    rows = [n.name for n in app.find_all("list item") if n.name.split(", ")[0] in [ME] + OTHERS]
    if [r.split(", ")[0] for r in rows] != [ME] + OTHERS:
        raise A11yFailure(f"the member rows read {rows}, expected {[ME] + OTHERS} in that order")

    step("group: a member's sheet and the add dialog take the focus and give it back on Esc")
    row = app.wait_for("list item", contains=f"{OTHERS[0]}, ")
    do_action(row, "SetFocus", f"list item {row.name!r}")
    do_action(row, "Press", f"list item {row.name!r}")
    app.wait_for("push button", "Kopier lenke", what=f"the member sheet of {OTHERS[0]}")
    press_key("Escape")
    app.wait_gone("push button", "Kopier lenke")
    expect_focus(app, "list item", row.name, "after Esc closes the member sheet")
    add = app.wait_for("push button", "Legg til deltaker")
    do_action(add, "SetFocus", "push button 'Legg til deltaker'")
    do_action(add, "Press", "push button 'Legg til deltaker'")
    app.wait_for("text", "Navn", what="the add member dialog's name field")
    expect_focus(app, "text", "Navn", "when the add member dialog opens")
    press_key("Escape")
    app.wait_gone("text", "Navn")
    expect_focus(app, "push button", "Legg til deltaker", "after Esc closes the add member dialog")

    step("group: invite from the QR page and hear the link copied")
    app.press("push button", "Inviter")
    # An ItemDelegate: Qt Quick Controls keep its own list item role.
    copy = app.wait_for("list item", contains="Kopier lenke ")
    do_action(copy, "Press", f"list item {copy.name!r}")
    heard.wait_for("Lenke kopiert")
    # Again while the first message still shows: the replacing message is announced too.
    heard.heard.clear()
    do_action(copy, "Press", f"list item {copy.name!r}")
    heard.wait_for("Lenke kopiert")

    step("join: a second person opens the invitation link and joins as " + OTHERS[0])
    code = copy.name.rsplit("/join/", 1)[1]
    joiner = start_joiner(f"pictally://join/{code}")
    other = App(joiner.pid, alive=lambda: joiner.poll() is None)
    slot = other.wait_for("list item", OTHERS[0], timeout=30, what=f"the join screen's slot {OTHERS[0]!r}")
    do_action(slot, "Press", f"list item {OTHERS[0]!r}")
    other.wait_for("page tab", "Deltakere", timeout=20, what="the group screen after joining")
    joiner.terminate()

    app.press("push button", "Tilbake")
    app.wait_for("page tab", "Deltakere")

    step("requests: ask for photos from the requests tab")
    app.press("page tab", "Forespørsler")
    app.press("push button", "Be om bilder")
    app.wait_for("text", "Hva ber du om?", what="the new request screen's title field")
    expect_focus(app, "text", "Hva ber du om?", "when the new request screen opens")
    app.fill("Hva ber du om?", "Bilder fra hytta")
    app.press("push button", "Send bildeforespørsel")

    step("requests: answer the request with nothing to share")
    app.press("push button", "Svar på forespørselen", timeout=20)
    app.press("push button", "Ingenting å dele", timeout=20)
    app.wait_for(contains="Delte ingenting", timeout=20, what="the answer 'Delte ingenting' on the request screen")
    app.press("push button", "Tilbake")
    app.wait_for("page tab", "Deltakere")

    step("account: open it and read its title line")
    app.press("push button", "Konto")
    app.wait_for("label", "Konto", what="the account screen's heading")
    # The title line names the user by the name they gave as the group's creator.
    app.wait_for("label", ME, what=f"the account screen's title line {ME!r}")
    app.press("push button", "Tilbake")
    app.wait_for("push button", "Ny gruppe")


def main():
    try:
        run(sys.argv[1])
    except A11yFailure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
