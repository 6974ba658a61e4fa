"""An app built for one server joins a group of another, in the real window: the link of the
second server's join page is handed to Kari's running window, she says yes to "Bli med via
<name> (<host>)?", and a new window of a profile bound to the second server opens the group.
A second link of that server reaches the same profile without a question.

    server_journey.py <pictally>

Needs what journey.py needs, and two throwaway backends (tests/app-backend/with-second-backend.sh
inside tests/backend/with-backend.sh): the app is built for the first (PICTALLY_TEST_*), the
group lives on the second (PICTALLY_TEST_SECOND_*).
"""

import html
import json
import os
import re
import subprocess
import sys
import time
import urllib.request
from urllib.parse import urlparse

from atspi_driver import A11yFailure, App
from journey import Journey, Person, WAIT

GROUP = "Hytta på Geilo"
SERVER_NAME = "Hyttegjengen"


def call(base, key, method, path, body=None, token=None, prefer=None):
    headers = {"apikey": key, "Authorization": f"Bearer {token or key}", "Content-Type": "application/json"}
    if prefer:
        headers["Prefer"] = prefer
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + path, data=data, headers=headers, method=method)
    with urllib.request.urlopen(request, timeout=20) as reply:
        text = reply.read().decode()
        return json.loads(text) if text else None


def seed_second_server():
    """Ola's group on the second server with a free slot for Kari; the join page's app link."""
    base = os.environ["PICTALLY_TEST_SECOND_BACKEND_URL"]
    key = os.environ["PICTALLY_TEST_SECOND_PUBLISHABLE_KEY"]
    session = call(base, key, "POST", "/auth/v1/signup", {"data": {}})
    token, user = session["access_token"], session["user"]["id"]
    group = call(base, key, "POST", "/rest/v1/groups", {"name": GROUP, "owner_user_id": user}, token,
                 "return=representation")[0]
    call(base, key, "POST", "/rest/v1/members", {"group_id": group["id"], "name": "Ola", "claimed_by_user_id": user},
         token)
    slot = call(base, key, "POST", "/rest/v1/members", {"group_id": group["id"], "name": "Kari"}, token,
                "return=representation")[0]["id"]
    code = call(base, key, "GET", f"/rest/v1/groups?select=invite_code&id=eq.{group['id']}", token=token)[0][
        "invite_code"]
    return app_link(f"{base}/web/join/{code}?m={slot}"), app_link(f"{base}/web/join/{code}")


def app_link(page):
    with urllib.request.urlopen(page, timeout=20) as reply:
        found = re.search(r'href="(pictally://[^"]+)"', reply.read().decode())
    if not found:
        raise A11yFailure(f"no app link on {page}")
    return html.unescape(found.group(1))


def window_of_profile(journey, profile_prefix, timeout=30):
    """The program the app started for a profile whose name begins with `profile_prefix`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["pgrep", "-f", "-n", "--", f"--profile {profile_prefix}"], capture_output=True, text=True)
        if found.stdout.strip():
            pid = int(found.stdout.split()[0])
            person = Person(journey, "Kari (andre server)", "server")
            person.process = None
            person.app = App(pid, alive=lambda: os.path.exists(f"/proc/{pid}"), timeout=30)
            shown = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid)],
                                   capture_output=True, text=True, timeout=30)
            person.window = shown.stdout.split()[0]
            return pid, person
        time.sleep(0.2)
    raise A11yFailure(f"no window of a profile {profile_prefix}* started")


def begin(step):
    print(f"-- {step}", flush=True)
    return step


def main():
    journey = Journey(sys.argv[1])
    second_pid = None
    ok = False
    kari = journey.kari
    step = "start"
    try:
        step = begin("the second server's group and its join links")
        link, second_link = seed_second_server()
        if "server=" not in link:
            raise A11yFailure(f"the join page's app link names no server: {link}")
        host = urlparse(os.environ["PICTALLY_TEST_SECOND_BACKEND_URL"]).netloc

        step = begin("Kari's window of the built-in server")
        kari.start()
        kari.see("push button", "Ny gruppe", timeout=30, what="the home screen")

        step = begin("the link handed to the running window asks first")
        subprocess.run([journey.program, "--profile", "kari", link], env=journey.env, timeout=30, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        question = f"Bli med via {SERVER_NAME} ({host})?"
        kari.answer(question, "Bli med")
        kari.gone("dialog", question)

        step = begin("a window of the second server's profile shows its group")
        second_pid, second = window_of_profile(journey, "server-")
        second.see(contains=GROUP, timeout=30, what="the second server's group")
        second.see("page tab", "Deltakere", timeout=WAIT, what="the group screen after joining")
        if kari.app.find_all(contains=GROUP):
            raise A11yFailure("the built-in server's window shows the other server's group")

        step = begin("a second link of that server reaches the same window without a question")
        subprocess.run([journey.program, "--profile", "kari", second_link], env=journey.env, timeout=30, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        if kari.app.find_all("dialog", question):
            raise A11yFailure("a known server was asked about again")
        again, _ = window_of_profile(journey, "server-")
        if again != second_pid:
            raise A11yFailure("the second link started another program instead of the profile's window")
        ok = True
    except Exception as failure:
        journey.report(step, failure)
    finally:
        if second_pid is not None and os.path.exists(f"/proc/{second_pid}"):
            os.kill(second_pid, 15)
        journey.close()
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
