"""Two people's whole way through the program, each in a window of their own, driven only
through the accessibility bus and the keyboard: Kari creates a group and asks for photos,
Ola joins through the link and answers with camera photos and a video, Kari views and
downloads them, Ola withdraws, Kari signs out. Each step waits for what a person would see
(a name, a role, a state) within a bounded time; on failure the step, both windows' trees,
a screenshot and the programs' last output are printed.

    journey.py <pictally>

The camera's photos and video come from make_photos.py beside this file.

Needs an X display without a window manager, a session bus with the accessibility bus
(dbus-run-session), and a throwaway backend (tests/backend/with-backend.sh: the
PICTALLY_TEST_* variables).
"""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from datetime import date, timedelta

from atspi_driver import A11yFailure, App, describe, do_action, focused, set_text, text_of, walk

import make_photos
import pyatspi

GROUP = "Hyttetur Hemsedal"
REQUEST = "Bilder fra lørdag"
PLACE = "Hemsedal"
TRIP_FOLDER = "Hemsedal-tur"
KARI, OLA, PER = "Kari", "Ola", "Per"
WAIT = 15.0


# ---- the two windows -------------------------------------------------------------------

class Person:
    """One profile of the program in its own process and window. Keys go to this window:
    without a window manager the test gives it the input focus itself."""

    def __init__(self, journey, name, profile):
        self.journey = journey
        self.name = name
        self.profile = profile
        self.process = None
        self.app = None
        self.window = None
        self.log_path = os.path.join(journey.home, f"{profile}.log")

    def start(self, *arguments, cwd=None):
        # Again when the virtual display was not answering yet (on a busy machine the display
        # can lag behind its launcher).
        for _ in range(3):
            with open(self.log_path, "w") as log:
                self.process = subprocess.Popen([self.journey.program, "--profile", self.profile, *arguments],
                                                env=self.journey.env, cwd=cwd or self.journey.home,
                                                stdout=log, stderr=subprocess.STDOUT)
            try:
                self.process.wait(timeout=2)
            except subprocess.TimeoutExpired:
                break
            with open(self.log_path, errors="replace") as log:
                if "could not connect to display" not in log.read():
                    break
            time.sleep(1)
        self.app = App(self.process.pid, alive=lambda: self.process.poll() is None, timeout=30)
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.process.pid)],
                               capture_output=True, text=True, timeout=30)
        self.window = found.stdout.split()[0]

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def key(self, *keys):
        """Presses keys (xdotool names: "F5", "Escape", "alt+Left") in this window."""
        self._xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        self._xdotool("type", "--delay", "5", text)

    def _xdotool(self, *command):
        # The window takes the keyboard first, every time: without a window manager nothing
        # else gives it back after the other window had it.
        subprocess.run(["xdotool", "windowraise", self.window, "windowfocus", "--sync", self.window, *command],
                       check=True, timeout=20)

    def see(self, role=None, name=None, contains=None, timeout=WAIT, what=None):
        return self.app.wait_for(role, name, contains, timeout=timeout, what=what)

    def gone(self, role=None, name=None, timeout=WAIT):
        self.app.wait_gone(role, name, timeout=timeout)

    def press(self, role, name, timeout=WAIT):
        return self.app.press(role, name, timeout=timeout)

    def fill(self, name, text):
        return self.app.fill(name, text)

    def answer(self, dialog, button):
        """Presses `button` in the dialog titled `dialog`."""
        node = self.see("dialog", dialog, what=f"the dialog {dialog!r}")
        found = [n for n in walk(node) if n.getRoleName() == "push button" and n.name == button]
        if not found:
            raise A11yFailure(f"the dialog {dialog!r} has no button {button!r}")
        do_action(found[0], "Press", f"{dialog!r}: {button!r}")

    def activate(self, role, name):
        """Focuses a control and presses Space on it: Qt's own dialogs' buttons answer the
        keyboard but not the bus's Press action."""
        node = self.see(role, name)
        self.focus_on(node, f"{role} {name!r}")
        self.key("space")

    def focus_on(self, node, label):
        do_action(node, "SetFocus", label)

    def until(self, what, check, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while not check():
            if time.monotonic() > deadline:
                raise A11yFailure(what)
            time.sleep(0.05)

    def heard(self, text, timeout=WAIT):
        """An alert (the snack bar) saying `text` shows."""
        self.see("alert", contains=text, timeout=timeout, what=f"the message {text!r}")


# ---- the steps -------------------------------------------------------------------------
# Each step is what one person does and then sees. A new screen adds a step here.

def kari_creates_group(j):
    kari = j.kari
    # Downloads start where the program was started; Kari starts it in her Downloads.
    kari.start(cwd=j.downloads)
    kari.press("push button", "Ny gruppe", timeout=30)
    kari.fill("Gruppenavn", GROUP)
    kari.fill("Ditt navn", KARI)
    kari.fill("Navn", OLA)
    kari.press("push button", "Legg til deltaker")
    kari.until("a second participant field", lambda: len(kari.app.find_all("text", "Navn")) == 2)
    last = kari.app.find_all("text", "Navn")[1]
    set_text(last, PER, "the second participant's field 'Navn'")
    # Enter in the last, filled field asks for one more name; Enter in that empty one creates
    # the group.
    kari.focus_on(last, "the second participant's field 'Navn'")
    kari.key("Return")
    kari.until("a third participant field", lambda: len(kari.app.find_all("text", "Navn")) == 3)
    kari.key("Return")
    kari.gone("text", "Gruppenavn")
    kari.press("push button", GROUP, timeout=20)
    kari.see("page tab", "Deltakere", what="the group screen")


def kari_copies_join_link(j):
    kari = j.kari
    kari.press("page tab", "Deltakere")
    row = kari.see("list item", contains=f"{OLA}, ", what=f"{OLA}'s member row")
    do_action(row, "Press", f"list item {row.name!r}")
    # The sheet's link names Ola's slot; Esc closes the sheet.
    qr = kari.see("image", contains="/join/", what=f"the QR code of {OLA}'s join link")
    if "?m=" not in qr.name:
        raise A11yFailure(f"{OLA}'s join link names no slot: {qr.name!r}")
    kari.press("push button", "Kopier lenke")
    kari.heard("Lenke kopiert")
    kari.key("Escape")
    kari.gone("push button", "Kopier lenke")
    # The group's own link, from the invitation screen (a screen of its own over the home
    # screen), left with the app-wide Back.
    kari.press("push button", "Inviter")
    copy = kari.see("list item", contains="Kopier lenke ", what="the invitation screen's link")
    do_action(copy, "Press", f"list item {copy.name!r}")
    kari.heard("Lenke kopiert")
    j.join_code = copy.name.rsplit("/join/", 1)[1].split("?")[0].strip()
    kari.key("alt+Left")
    kari.gone("list item", copy.name)
    kari.see("list item", contains=f"{OLA}, Ikke med ennå", what=f"{OLA} not joined yet")


def ola_joins(j):
    ola = j.ola
    ola.start(f"pictally://join/{j.join_code}")
    ola.see("list item", contains=KARI, timeout=30, what="the join screen's slot list")
    slot = ola.see("list item", OLA, what=f"the join screen's free slot {OLA!r}")
    do_action(slot, "Press", f"list item {OLA!r}")
    ola.see("page tab", "Deltakere", timeout=20, what="the group screen after joining")


def kari_sees_ola_joined(j):
    kari = j.kari
    # Kari's open window follows Ola's claim by itself, over the live stream.
    kari.see("list item", contains=f"{OLA}, Med i gruppa", what=f"{OLA} joined, live without F5")
    # F5 on the group screen (over the home screen) refreshes, and the row stays.
    kari.key("F5")
    kari.see("list item", contains=f"{OLA}, Med i gruppa", what=f"{OLA} joined, after F5")


def kari_picks_time_window(j):
    kari = j.kari
    kari.press("page tab", "Forespørsler")
    # Esc leaves the new request screen; the second time she stays.
    kari.press("push button", "Be om bilder")
    kari.see("text", "Hva ber du om?", what="the new request screen")
    kari.key("Escape")
    kari.gone("text", "Hva ber du om?")
    kari.press("push button", "Be om bilder")
    kari.fill("Hva ber du om?", REQUEST)
    # The day by keyboard: the calendar opens on today; Left walks back to Saturday.
    dates = kari.see("push button", "Velg datoer")
    kari.focus_on(dates, "push button 'Velg datoer'")
    kari.key("space")
    saturday = j.saturday.strftime("%-d. ")
    grid = kari.see("filler", contains=" 20", what="the calendar's focused day")
    while not grid.name.startswith("lørdag " + saturday):
        before = grid.name
        kari.key("Left")
        kari.until(f"the calendar moves left from {before!r}", lambda: grid.name != before)
    kari.key("Return")
    kari.press("push button", "OK")
    kari.see("push button", contains="lør. ", what="the chosen Saturday on the date button")
    set_time(kari, "Fra 00:00", "Fra", 10)
    set_time(kari, "Til 23:59", "Til", 20)


def set_time(person, button, prefix, hour):
    """Opens a time button's picker, turns the hour with Up/Down and confirms with Enter."""
    node = person.see("push button", button)
    person.focus_on(node, f"push button {button!r}")
    person.key("space")
    field = person.see("text", "Time", what="the time picker's hour")
    while int(text_of(field) or 0) != hour:
        before = text_of(field)
        person.key("Up" if int(before or 0) < hour else "Down")
        person.until(f"the hour moves from {before!r}", lambda: text_of(field) != before)
    person.key("Return")
    person.see("push button", contains=f"{prefix} {hour:02d}:", what=f"the chosen hour on '{prefix}'")


def kari_sends_request(j):
    kari = j.kari
    kari.fill("Stedsnavn", PLACE)
    # Everyone is asked at first; Kari leaves herself out.
    kari.press("push button", KARI)
    # Enter in the title field sends.
    title = kari.see("text", "Hva ber du om?")
    kari.focus_on(title, "the title field")
    kari.key("Return")
    kari.see("label", "Bildeforespørsel", timeout=20, what="the request screen")
    for name in (OLA, PER):
        kari.see("list item", f"{name}, Venter", what=f"{name} waiting")
    day = f"lørdag {j.saturday.day}. {make_photos.MONTHS[j.saturday.month - 1]} 10:00–20:"
    kari.see("label", contains=day, what=f"the time chip {day!r}…")
    kari.see("label", contains=f"{PLACE} (", what="the place chip")
    if kari.app.find_all("list item", contains=KARI):
        raise A11yFailure("Kari, who left herself out, is among the asked")


def ola_opens_request(j):
    ola = j.ola
    # Ola's group screen (over his home screen) learns of the request with F5.
    ola.press("page tab", "Forespørsler")
    ola.key("F5")
    ola.press("list item", contains_name(ola, "list item", REQUEST + ", "))
    ola.press("push button", "Svar på forespørselen")
    ola.see("label", "Velg bilder", what="the picker")


def ola_adds_suggested_photos(j):
    ola = j.ola
    ola.press("push button", contains_button(ola, "Finn bilder"))
    # The folder dialog opens in the Pictures folder, on the trip's folder.
    ola.see("push button", "Pictures", what="the folder dialog in Pictures")
    ola.activate("push button", "Åpne")
    ola.see("label", f"Forslag ({len(j.photos)})", timeout=20, what="the suggestions in the window")
    ola.press("push button", "Legg til alle")
    ola.see("push button", f"Last opp ({len(j.photos)})", what="the photos in the selection")


def contains_button(person, text):
    return contains_name(person, "push button", text)


def contains_name(person, role, text):
    return person.see(role, contains=text, what=f"{role} {text!r}…").name


def ola_adds_video(j):
    ola = j.ola
    # Ctrl+O opens the file dialog; Ctrl+L its location field, which takes a typed path.
    ola.key("ctrl+o")
    ola.see("dialog", "Velg bilder", what="the file dialog")
    ola.key("ctrl+l")
    ola.until("the file dialog's location field holds the folder",
              lambda: any(focused(n) and text_of(n).startswith("/") for n in ola.app.find_all("text")))
    ola.key("ctrl+a")
    ola.type(j.video)
    ola.key("Return")
    ola.see("push button", f"Last opp ({len(j.photos) + 1})", what="the video in the selection")


def ola_uploads_and_cannot_leave(j):
    ola = j.ola
    files = len(j.photos) + 1
    # The server holds still, so the upload is surely under way when Back and Esc come.
    os.kill(j.server, signal.SIGSTOP)
    try:
        ola.press("push button", f"Last opp ({files})")
        progress = ola.see("label", contains="Laster opp ", what="the upload's progress")
        ola.key("alt+Left")
        ola.key("Escape")
        if not ola.app.find_all("label", progress.name) and not ola.app.find_all("label", contains="Laster opp "):
            raise A11yFailure("Back or Esc left the picker during the upload")
    finally:
        os.kill(j.server, signal.SIGCONT)
    # The picker itself ends the upload: it closes and says so.
    ola.heard(f"{files} bilder lastet opp", timeout=30)
    ola.see("list item", f"{OLA} (deg), Delte {files} filer", what="Ola's answer on his request screen")


def kari_refreshes_request(j):
    kari = j.kari
    kari.key("F5")
    kari.see("list item", f"{OLA}, Delte {len(j.photos) + 1} filer", what="Ola's answer after F5")


def kari_views_from_request(j):
    kari = j.kari
    kari.press("push button", "Bilde 1")
    expect_image(kari, j)
    kari.key("Escape")
    kari.see("label", "Bildeforespørsel", what="the request screen again after Esc")


def expect_image(person, j):
    image = person.see("image", contains="Bilde", what="the viewer's image")
    person.until(f"the viewer shows a loaded image of one of the photos' sizes, it reads "
                 f"{image.description!r}",
                 lambda: image.description in j.sizes)
    return image.description


def kari_views_from_photos_tab(j):
    kari = j.kari
    kari.key("Escape")
    kari.see("page tab", "Bilder", what="the group screen after Esc on the request screen")
    kari.press("page tab", "Bilder")
    kari.key("F5")
    kari.press("push button", "Bilde 1")
    seen = {expect_image(kari, j)}
    for _ in range(len(j.photos) - 1):
        kari.key("Right")
        kari.until("the next photo with Right", lambda: viewer_size(kari) not in seen)
        seen.add(expect_image(kari, j))
    taken = j.sizes[viewer_size(kari)]
    kari.press("push button", "Bildeinfo")
    row = kari.see(contains=f"Tatt: {taken}", what=f"the capture time {taken!r} as the camera showed it")
    kari.see(contains=PLACE, what="the place name")
    # Esc closes the sheet; on to the video with the viewer's own "Neste" (the arrow keys
    # wait for the sheet's closing animation, which the bus does not show).
    sheet = enclosing(row, "dialog")
    kari.key("Escape")
    kari.until("the details sheet closes on Esc", lambda: not showing(sheet))
    kari.press("push button", "Neste")
    video = kari.see("animation", "Video", what="the video")
    kari.until(f"the video shows frames, it reads {video.description!r}", lambda: "×" in video.description)
    kari.key("Escape")
    kari.see("page tab", "Bilder", what="the photos tab after Esc")


def enclosing(node, role):
    while node is not None and node.getRoleName() != role:
        node = node.parent
    if node is None:
        raise A11yFailure(f"nothing of role {role} around the node")
    return node


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def viewer_size(person):
    images = person.app.find_all("image", contains="Bilde")
    return images[0].description if images else ""


def kari_downloads_all(j):
    kari = j.kari
    kari.press("push button", contains_button(kari, "Last ned alle"))
    # The folder dialog opens in Downloads, on the trip's folder she made there.
    kari.see("push button", "Downloads", what="the folder dialog in Downloads")
    kari.activate("push button", "Åpne")
    kari.heard("lastet ned", timeout=30)
    folder = os.path.join(j.downloads, TRIP_FOLDER, REQUEST)
    originals = {digest(p) for p in j.photos + [j.video]}
    got = {digest(os.path.join(folder, f)) for f in os.listdir(folder)} if os.path.isdir(folder) else set()
    if got != originals:
        raise A11yFailure(f"{folder} holds {sorted(os.listdir(folder)) if os.path.isdir(folder) else 'nothing'}, "
                          "not byte for byte Ola's originals")


def ola_withdraws(j):
    ola = j.ola
    ola.press("push button", "Trekk tilbake svaret mitt")
    ola.see("list item", f"{OLA} (deg), Venter", what="Ola waiting again on his screen")
    kari = j.kari
    kari.press("page tab", "Forespørsler")
    kari.press("list item", contains_name(kari, "list item", REQUEST + ", "))
    kari.see("label", "Bildeforespørsel", what="the request screen")
    kari.key("F5")
    kari.see("list item", f"{OLA}, Venter", what="Ola waiting again on Kari's screen")
    originals = {digest(p) for p in j.photos + [j.video]}
    objects = os.path.join(os.environ["PICTALLY_TEST_DATA_DIR"], "storage", "objects")
    kari.until("the withdrawn files are gone from storage",
               lambda: not originals & {digest(os.path.join(objects, f)) for f in os.listdir(objects)})


def kari_signs_out(j):
    kari = j.kari
    kari.key("Escape")
    # The account screen closes on Esc; the second time she signs out.
    kari.press("push button", "Konto")
    kari.see("label", "Konto", what="the account screen")
    kari.key("Escape")
    kari.gone("label", "Konto")
    kari.press("push button", "Konto")
    kari.press("push button", "Logg ut")
    kari.answer("Logg ut?", "Logg ut")
    kari.see("label", "Ingen grupper ennå.", timeout=20, what="the empty home screen of a new user")


STEPS = [
    ("1. Kari starts the program and creates the group with Ola and Per", kari_creates_group),
    ("1. Kari copies the join links (member sheet, invitation screen, Back)", kari_copies_join_link),
    ("2. Ola opens the link and claims his slot", ola_joins),
    ("2. Kari sees Ola joined live, and after F5 on the group screen", kari_sees_ola_joined),
    ("3. Kari picks Saturday 10–20 in the date and time pickers by keyboard", kari_picks_time_window),
    ("3. Kari sends the request with a place (Enter) and sees both waiting", kari_sends_request),
    ("4. Ola opens the request and the picker", ola_opens_request),
    ("4. Ola adds the photos the folder suggestions find", ola_adds_suggested_photos),
    ("4. Ola adds the video through the file dialog", ola_adds_video),
    ("4. Ola uploads; Back and Esc cannot leave the picker meanwhile", ola_uploads_and_cannot_leave),
    ("5. Kari refreshes the request screen with F5", kari_refreshes_request),
    ("5. Kari views a photo from the request screen, Esc returns", kari_views_from_request),
    ("5. Kari views the photos tab: arrows, details, video, Esc", kari_views_from_photos_tab),
    ("6. Kari downloads everything byte for byte", kari_downloads_all),
    ("7. Ola withdraws; Kari sees Venter; the files leave storage", ola_withdraws),
    ("8. Kari signs out and starts over with no groups", kari_signs_out),
]


# ---- running ---------------------------------------------------------------------------

def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def last_saturday(today):
    return today - timedelta(days=(today.weekday() - 5) % 7 or 7)


class Journey:
    def __init__(self, program):
        self.program = program
        self.home = tempfile.mkdtemp(prefix="pictally-journey.")
        self.server = int(os.environ["PICTALLY_TEST_SERVER_PID"])
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "PICTALLY_BACKEND_URL": os.environ["PICTALLY_TEST_BACKEND_URL"],
            "PICTALLY_BACKEND_PUBLISHABLE_KEY": os.environ["PICTALLY_TEST_PUBLISHABLE_KEY"],
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_QPA_PLATFORM": "xcb",
            "TZ": "Europe/Oslo",
        })
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(os.path.join(self.downloads, TRIP_FOLDER))
        self.saturday = last_saturday(date.today())
        pictures = os.path.join(self.home, "Pictures")
        self.photos, self.video, self.sizes = make_photos.make(pictures, self.saturday)
        # The place search's data: the place asked for, and a neighbour.
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", os.environ["PICTALLY_TEST_DATABASE"], "-c",
                        "insert into geo.places (id, name, country, region, population, lat, lng) values "
                        f"(3145580, '{PLACE}', 'NO', '06', 2400, {make_photos.LATITUDE}, {make_photos.LONGITUDE}), "
                        "(3155920, 'Gol', 'NO', '06', 4600, 60.7000, 8.9500)"],
                       check=True, stdout=subprocess.DEVNULL)
        self.kari = Person(self, KARI, "kari")
        self.ola = Person(self, OLA, "ola")
        self.join_code = None

    def run(self):
        started = time.monotonic()
        for title, step in STEPS:
            begun = time.monotonic()
            print(f"-- {title}", flush=True)
            try:
                step(self)
            except Exception as failure:
                self.report(title, failure)
                return False
            print(f"   {time.monotonic() - begun:.1f} s", flush=True)
        print(f"journey: {len(STEPS)} steps in {time.monotonic() - started:.1f} s", flush=True)
        return True

    def report(self, title, failure):
        shot = os.path.join(tempfile.gettempdir(), f"pictally-journey-{os.getpid()}.png")
        subprocess.run(["import", "-window", "root", shot], check=False, timeout=20)
        out = [f"FAIL in step: {title}", f"{type(failure).__name__}: {failure}"]
        if not isinstance(failure, A11yFailure):
            out.append(traceback.format_exc())
        for person in (self.kari, self.ola):
            if person.app is not None and person.process.poll() is None:
                out.append(f"---- accessible tree of {person.name}'s window ----\n{describe(person.app.node)}")
            if os.path.exists(person.log_path):
                with open(person.log_path, errors="replace") as log:
                    out.append(f"---- {person.name}'s program output (end) ----\n{log.read()[-3000:]}")
        out.append(f"screenshot: {shot}")
        print("\n".join(out), file=sys.stderr, flush=True)

    def close(self):
        for person in (self.ola, self.kari):
            person.stop()
        shutil.rmtree(self.home, ignore_errors=True)


def main():
    journey = Journey(sys.argv[1])
    try:
        ok = journey.run()
    finally:
        journey.close()
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
