"""Velmora's page explored: random sequences of what a user does, with
another tab changing the image and its checksum file at random moments,
during a Patch too, checked against the files' recorded history.

The oracle knows nothing of the page's code. It keeps the image as the
other tab's writes and the page's successful Patches leave it, and after
each quiet moment it reads the files back:
- a success box only where the image is the bytes at the Patch's start
  with the chosen code at the selected type's offset, that offset having
  held a code that names a size; an other tab's write that finished during
  the Patch may come before or after it, but is never lost;
- a failure box that leaves the image as it was; "changed, but" only with
  the image patched;
- beside a patched image, a checksum file that matches it, none, or one the
  box calls stale;
- no file of the page's but the image and its checksum file.

Hypothesis draws the sequences and shrinks a failing one; its steps are
printed in words and replay with the printed @reproduce_failure.

Run: VELMORA_PAGE=dist/velmora-0.2.0.html /usr/bin/python3 -m unittest -v \
     tests/web/page_explorer.py
VELMORA_EXPLORE_EXAMPLES sets how many sequences (default 15),
VELMORA_EXPLORE_FRESH=1 explores new sequences each run instead of the usual ones, and
VELMORA_EXPLORE_OTHER_TAB=0 leaves the other tab out.
"""

import base64
import os
import pathlib
import sys
import time
import unittest

from hypothesis import HealthCheck, settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule
from selenium.common.exceptions import ElementClickInterceptedException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import page_test  # noqa: E402
from page_test import DROP, READ_BACK, SETUP, SIZES, TYPES  # noqa: E402

# Alpha's offset (4) holds 8 MB, Beta's (6) a code no size has; Gamma's
# lies past the end.
IMAGE = bytes(range(256)) * 16
IMAGE = IMAGE[:4] + b"\x00\x08" + b"\x34\x12" + IMAGE[8:]
OFFSETS = [4, 6, 0xFFFF]
CODES = [0x0800, 0x1000, 0x0001]
SIZE_CODES = set(CODES)
DONE = "Изменение размера пула прошло удачно"
EXAMPLES = int(os.environ.get("VELMORA_EXPLORE_EXAMPLES", "15"))
STEPS = int(os.environ.get("VELMORA_EXPLORE_STEPS", "25"))
# Unset, the same sequences every run; "1" explores new ones each run, and a
# failure prints the blob that replays it.
FRESH = os.environ.get("VELMORA_EXPLORE_FRESH", "0") == "1"
# "0" leaves the other tab out: the user alone against the page.
OTHER_TAB_ACTS = os.environ.get("VELMORA_EXPLORE_OTHER_TAB", "1") != "0"

# The other tab: a worker of the page's origin that writes a file of the
# chosen folder through a sync access handle, or holds one, as another tab
# can; it answers "" or the error's name.
OTHER_TAB = """
const done = arguments[0];
const source = `
  let held = null;
  onmessage = async ({data: {op, name, position, bytes}}) => {
    try {
      const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("case");
      if (op === "release") {
        if (held) held.close();
        held = null;
      } else {
        const handle = await (await folder.getFileHandle(name, {create: true}))
          .createSyncAccessHandle();
        if (op === "hold") {
          if (held) held.close();
          held = handle;
        } else {
          handle.write(new Uint8Array(bytes), {at: position});
          handle.flush();
          handle.close();
        }
      }
      postMessage("");
    } catch (e) {
      postMessage(e.name);
    }
  };`;
window.otherTab = new Worker(URL.createObjectURL(new Blob([source])));
done("");
"""
ASK_OTHER_TAB = """
const [message, done] = arguments;
window.otherTab.onmessage = ({data}) => done(data);
window.otherTab.postMessage(message);
"""


def checksum(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return b"%08X" % crc


def put(image, offset, code):
    if offset + 2 > len(image):
        return image
    return image[:offset] + bytes([code & 0xFF, (code >> 8) & 0xFF]) + image[offset + 2:]


def code_at(image, offset):
    if offset + 2 > len(image):
        return None
    return image[offset] | image[offset + 1] << 8


class PageWorld(RuleBasedStateMachine):
    """One page, its folder and another tab; the rules are what a user and
    the other tab do, the invariant what the files may hold."""

    test = None  # the unittest case that owns the browser

    def __init__(self):
        super().__init__()
        self.browser = self.test.browser
        self.test.setUp()
        files = {"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE,
                 "fw_nb0.crc": checksum(IMAGE)}
        encoded = {name: base64.b64encode(data).decode() for name, data in files.items()}
        assert self.browser.execute_async_script(SETUP, encoded, "fw.nb0", True) == ""
        assert self.browser.execute_async_script(OTHER_TAB) == ""
        # What the files are known to hold, and what happened since.
        self.image = IMAGE
        self.crc = checksum(IMAGE)
        self.patch = None       # the Patch running: what the user had chosen
        self.during = []        # the other tab's image writes since it began
        self.crc_changed = False
        self.steps = []

    def element(self, name):
        return self.browser.find_element(By.ID, name)

    def log(self, what):
        self.steps.append(what)

    def box_open(self):
        return self.element("box").is_displayed()

    def close_box(self):
        text = self.element("boxText").text
        self.element("boxOk").click()
        return text

    # Lets a handler that is not a Patch finish, and answers its box.
    def quietly(self):
        self.browser.execute_async_script("setTimeout(arguments[0], 50)")
        if self.patch is None and self.box_open():
            self.log("box: " + self.close_box())

    def files(self):
        return {name: base64.b64decode(data)
                for name, data in self.browser.execute_async_script(READ_BACK).items()}

    # --- what the user does -------------------------------------------

    # A click that a box, opened meanwhile, takes instead.
    def click(self, element):
        try:
            element.click()
            return True
        except ElementClickInterceptedException:
            self.log("the click went to a box opened meanwhile")
            return False

    # A box that is open takes every click and key until it is answered.
    def boxed(self, what):
        if self.box_open():
            self.log(what + " (a box is open)")
            return True
        return False

    @rule(row=st.integers(0, 2))
    def select_type(self, row):
        if self.boxed(f"select type {row}"):
            return
        self.log(f"select type {row}")
        self.click(self.browser.find_elements(By.CSS_SELECTOR, "#ListBox1 option")[row])
        self.quietly()

    @rule(index=st.integers(0, 2))
    def choose_size(self, index):
        if self.boxed(f"choose size {index}"):
            return
        self.log(f"choose size {index}")
        if not self.element("ComboBox1Open").is_enabled():
            return
        self.click(self.element("ComboBox1Open"))
        if self.element("ComboBox1List").is_displayed():
            self.click(self.browser.find_elements(By.CSS_SELECTOR, "#ComboBox1List option")[index])
        self.quietly()

    @rule(key=st.sampled_from(["tick", Keys.ESCAPE, Keys.TAB, Keys.SPACE, Keys.ENTER]))
    def press(self, key):
        """Ticks the box, or presses a key where the focus is."""
        if self.boxed(f"key {key!r}"):
            return
        if key == "tick":
            self.log("tick")
            self.click(self.element("CheckBox1"))
            self.quietly()
            return
        # Enter or Space on a button is its click: Patch is pressed by its
        # own rule, and the pickers of Load and the folder are not shown
        # to a headless browser.
        focused = self.browser.execute_script("return document.activeElement.id")
        if key in (Keys.SPACE, Keys.ENTER) and focused in ("Button2", "Button1", "folder"):
            self.log(f"key {key!r} on {focused} (left to its own rule)")
            return
        self.log(f"key {key!r} on {focused or 'the page'}")
        ActionChains(self.browser).send_keys(key).perform()
        self.quietly()

    # An image dropped while a Patch runs; at other times a drop loads a
    # file the page cannot write, which the other rules do not explore.
    @precondition(lambda self: self.patch is not None)
    @rule()
    def drop_image(self):
        self.log("drop fw.nb0")
        assert self.browser.execute_async_script(DROP, ["fw.nb0"]) == ""
        self.quietly()

    @precondition(lambda self: self.patch is None)
    @rule()
    def press_patch(self):
        patch_button = self.element("Button2")
        if not patch_button.is_enabled() or self.box_open():
            self.log("patch (disabled)")
            return
        chosen = self.browser.execute_script("""
            return [document.getElementById("ListBox1").selectedIndex,
                    document.getElementById("ComboBox1List").selectedIndex,
                    document.getElementById("CheckBox1").checked];""")
        self.log(f"patch with {chosen}")
        self.patch = {"type": chosen[0], "size": chosen[1], "ticked": chosen[2],
                      "before": self.image}
        self.during = []
        self.crc_changed = False
        if not self.click(patch_button):
            self.patch = None

    # Waits for the running Patch's box, as a user does, and checks it.
    @precondition(lambda self: self.patch is not None)
    @rule()
    def wait_for_patch(self):
        deadline = time.monotonic() + 60
        while not self.box_open():
            assert time.monotonic() < deadline, "the Patch never ended"
            time.sleep(0.02)
        text = self.close_box()
        self.log("patch box: " + text)
        self.judge(text)
        self.patch = None

    # --- what the other tab does --------------------------------------

    def other_tab(self, message):
        return self.browser.execute_async_script(ASK_OTHER_TAB, message)

    @precondition(lambda self: OTHER_TAB_ACTS)
    @rule(act=st.sampled_from(["write", "spoil", "hold", "let go"]), row=st.integers(0, 1),
          code=st.sampled_from([0x0800, 0x1000, 0x1234]))
    def other_tab_acts(self, act, row, code):
        """Writes a code at Alpha's or Beta's offset, spoils the checksum
        file, holds it or lets it go."""
        if act == "write":
            written = self.other_tab({"op": "write", "name": "fw.nb0", "position": OFFSETS[row],
                                      "bytes": [code & 0xFF, code >> 8]})
            self.log(f"other tab writes {code:#06x} at {OFFSETS[row]}: {written or 'done'}")
            if written:
                return
            if self.patch is None:
                self.image = put(self.image, OFFSETS[row], code)
            else:
                self.during.append((OFFSETS[row], code))
        elif act == "spoil":
            written = self.other_tab({"op": "write", "name": "fw_nb0.crc", "position": 0,
                                      "bytes": list(b"0BADC0DE")})
            self.log(f"other tab writes fw_nb0.crc: {written or 'done'}")
            if not written:
                self.crc = b"0BADC0DE"
                self.crc_changed = self.patch is not None
        elif act == "hold":
            self.log("other tab holds fw_nb0.crc: " + (self.other_tab(
                {"op": "hold", "name": "fw_nb0.crc"}) or "done"))
        else:
            self.log("other tab lets go")
            self.other_tab({"op": "release"})

    # --- the oracle ---------------------------------------------------

    def judge(self, text):
        p = self.patch
        now = self.files()
        image, crc = now.get("fw.nb0"), now.get("fw_nb0.crc")
        before = p["before"]
        # Each order of the Patch among the other tab's writes during it.
        orders = []
        for k in range(len(self.during) + 1):
            start = before
            for offset, code in self.during[:k]:
                start = put(start, offset, code)
            orders.append((start, self.during[k:]))
        untouched = before
        for offset, code in self.during:
            untouched = put(untouched, offset, code)
        where = f"\n  steps: {self.steps}\n  box: {text}"
        replaced = text.startswith(DONE) or text.startswith("Размер пула изменён, но")
        if not replaced:
            self.assertEqual(image, untouched, "a refused Patch changed the image" + where)
            self.image = image
            return
        assert p["type"] >= 0 and p["size"] >= 0, "a Patch with nothing chosen" + where
        offset, code = OFFSETS[p["type"]], CODES[p["size"]]
        explained = False
        for start, later in orders:
            if code_at(start, offset) not in SIZE_CODES:
                continue
            patched = put(start, offset, code)
            after = patched
            for o, c in later:
                after = put(after, o, c)
            if after == image:
                explained = True
                if p["ticked"] and not later and not self.crc_changed and text.startswith(DONE):
                    self.assertEqual(crc, checksum(image), "a checksum file that does not match" + where)
        self.assertTrue(explained, "the image is no Patch of what was read" + where)
        if text.startswith("Размер пула изменён, но") and "удалите его сами" not in text \
                and p["ticked"]:
            self.assertIn(crc, (None, checksum(image)), "a stale checksum file" + where)
        self.image = image
        if crc is not None:
            self.crc = crc

    def assertEqual(self, a, b, message):
        assert a == b, message

    def assertTrue(self, a, message):
        assert a, message

    def assertIn(self, a, b, message):
        assert a in b, message

    @invariant()
    def files_are_what_happened(self):
        if self.patch is not None:
            return
        now = self.files()
        where = f"\n  steps: {self.steps}"
        assert now.get("fw.nb0") == self.image, "the image changed with no Patch" + where
        assert set(now) <= {"fwtypes.cfg", "ppsize.cfg", "fw.nb0", "fw_nb0.crc"}, \
            f"files the page should not have left: {sorted(now)}" + where

    def teardown(self):
        if self.patch is not None:
            self.wait_for_patch()
        try:
            self.other_tab({"op": "release"})
        except Exception:  # noqa: BLE001 - the page may already be gone
            pass


class PageExplorer(page_test.PageTest):
    def test_explore_the_workflow_with_another_tab(self):
        PageWorld.test = self
        run = PageWorld.TestCase
        run.settings = settings(max_examples=EXAMPLES, stateful_step_count=STEPS, deadline=None,
                                derandomize=not FRESH, database=None, print_blob=True,
                                suppress_health_check=list(HealthCheck))
        run("runTest").runTest()


def load_tests(loader, tests, pattern):
    return unittest.TestSuite([PageExplorer("test_explore_the_workflow_with_another_tab")])


if __name__ == "__main__":
    unittest.main()
