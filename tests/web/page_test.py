"""Velmora's page in headless Chromium, driven as a user would.

The browser's origin-private file system stands in for the user's folder:
it gives the same handle types as the folder picker, which a headless
browser cannot show, and every write goes through createWritable as on the
user's disk. The page is served over a local server this test starts.

Run: VELMORA_PAGE=dist/velmora-0.2.0.html VELMORA_CLI=build/velmora-cli \
     /usr/bin/python3 -m unittest -v tests/web/page_test.py
"""

import base64
import functools
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from large_image import MAKE_LARGE, Peak  # noqa: E402

PAGE = pathlib.Path(os.environ.get("VELMORA_PAGE", "dist/velmora-0.2.0.html")).resolve()
CLI = pathlib.Path(os.environ.get("VELMORA_CLI", "build/velmora-cli")).resolve()
# The window's scenario table, printed by a program of the native build.
SCENARIOS = pathlib.Path(os.environ.get("VELMORA_SCENARIOS",
                                        CLI.parent / "velmora_scenario_rows")).resolve()
SHOTS = pathlib.Path(os.environ.get("VELMORA_SHOTS", tempfile.gettempdir())) / "velmora-page"

TYPES = b"Alpha -> 4\r\nBeta -> 6\r\nGamma -> $FFFF"
SIZES = "8 MB -> $0800\r\n16 MB -> $1000\r\nМалый -> 1".encode()
IMAGE = bytes(range(256)) * 64
IMAGE = IMAGE[:4] + b"\x00\x08" + b"\x34\x12" + IMAGE[8:]

READ_ERROR = "Ошибка при чтении прошивки, возможно вы выбрали не тот файл"
WRONG_SIZE = "Неправильный размер пула, возможно вы выбрали не ту прошивку"

# Writes the files into a fresh folder of the origin-private file system and
# hands it to the page; then the image, when one is named.
SETUP = """
const [files, image, wait, done] = arguments;
(async () => {
  await window.velmora.ready;
  const root = await navigator.storage.getDirectory();
  for await (const name of root.keys()) await root.removeEntry(name, {recursive: true});
  const folder = await root.getDirectoryHandle("case", {create: true});
  // "sub/name" in a folder of the chosen one, "../name" beside it.
  const place = async (name) => {
    let dir = name.startsWith("../") ? root : folder;
    const parts = name.replace(/^\.\.\//, "").split("/");
    for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, {create: true});
    return dir.getFileHandle(parts[parts.length - 1], {create: true});
  };
  for (const [name, b64] of Object.entries(files)) {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const w = await (await place(name)).createWritable();
    await w.write(bytes);
    await w.close();
  }
  const using = window.velmora.useFolder(folder);
  if (!wait) return done("");
  await using;
  if (image) window.velmora.useImage(await place(image));
  done("");
})().catch((e) => done(String(e)));
"""

# The folder's files as base64, by name.
READ_BACK = """
const done = arguments[0];
(async () => {
  const root = await navigator.storage.getDirectory();
  const out = {};
  const read = async (dir, prefix) => {
    for await (const [name, handle] of dir.entries()) {
      if (handle.kind === "directory") {
        await read(handle, prefix + name + "/");
        continue;
      }
      const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
      let s = "";
      for (const b of bytes) s += String.fromCharCode(b);
      out[prefix + name] = btoa(s);
    }
  };
  await read(await root.getDirectoryHandle("case"), "");
  for await (const [name, handle] of root.entries())
    if (handle.kind === "file") out["../" + name] = btoa(String.fromCharCode(
        ...new Uint8Array(await (await handle.getFile()).arrayBuffer())));
  done(out);
})().catch((e) => done(String(e)));
"""


# Files of the chosen folder dropped onto the page, or, with no names,
# something that is no file. With a second argument, from a source that
# offers that effect only ("move": a file manager's drag without Ctrl).
DROP = """
const names = arguments[0];
const effect = arguments.length > 2 ? arguments[1] : null;
const done = arguments[arguments.length - 1];
(async () => {
  const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("case");
  const data = new DataTransfer();
  // Settable only while a drag starts: the source's offer, as the page reads it.
  if (effect) Object.defineProperty(data, "effectAllowed", {value: effect});
  for (const name of names) data.items.add(await (await folder.getFileHandle(name)).getFile());
  if (!names.length) data.items.add("https://example.org/fw.nb0", "text/uri-list");
  document.getElementById("form").dispatchEvent(
      new DragEvent("drop", {dataTransfer: data, bubbles: true, cancelable: true}));
  done("");
})().catch((e) => done(String(e)));
"""


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.served = tempfile.mkdtemp(prefix="velmora-page-")
        shutil.copy(PAGE, pathlib.Path(cls.served) / "index.html")
        cls.requests = []
        handler = functools.partial(Quiet, directory=cls.served)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--window-size=500,700", "--lang=ru"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.browser.set_script_timeout(60)
        cls.downloads = tempfile.mkdtemp(prefix="velmora-downloads-")
        cls.browser.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": cls.downloads})
        SHOTS.mkdir(parents=True, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.shutdown()
        shutil.rmtree(cls.served)
        shutil.rmtree(cls.downloads)

    def setUp(self, url=None):
        self.browser.get(url or f"http://127.0.0.1:{self.server.server_port}/index.html")

    def shot(self, name):
        self.browser.save_screenshot(str(SHOTS / f"{self.id().split('.')[-1]}-{name}.png"))

    # The folder holding `files` chosen, and `image` loaded from it; without
    # `wait`, returns once the folder is handed over, before its box.
    def start(self, files, image="fw.nb0", wait=True):
        encoded = {name: base64.b64encode(data).decode() for name, data in files.items()}
        error = self.browser.execute_async_script(SETUP, encoded, image, wait)
        self.assertEqual(error, "")

    def element(self, name):
        return self.browser.find_element(By.ID, name)

    # The box that is open: its caption and text, then OK pressed.
    def box(self):
        WebDriverWait(self.browser, 20).until(lambda b: self.element("box").is_displayed())
        self.shot("box")
        shown = (self.element("boxCaption").text, self.element("boxText").text)
        self.element("boxOk").click()
        WebDriverWait(self.browser, 20).until(lambda b: not self.element("box").is_displayed())
        return shown

    # Lets the page's handler for the last action finish.
    def settled(self):
        self.browser.execute_async_script("setTimeout(arguments[0], 100)")

    def state(self):
        types, sizes = self.element("ListBox1"), self.element("ComboBox1")
        return {
            "image": self.element("Edit1").get_attribute("value"),
            "type": int(types.get_attribute("selectedIndex")),
            "size": int(self.element("ComboBox1List").get_attribute("selectedIndex")),
            "sizes enabled": sizes.is_enabled(),
            "patch enabled": self.element("Button2").is_enabled(),
        }

    # A size chosen from the size field's open list, with the mouse.
    def choose_size(self, index):
        self.element("ComboBox1Open").click()
        Select(self.element("ComboBox1List")).options[index].click()
        self.assertFalse(self.element("ComboBox1List").is_displayed())

    def files(self):
        return {name: base64.b64decode(data)
                for name, data in self.browser.execute_async_script(READ_BACK).items()}

    def test_the_whole_workflow_writes_what_velmora_cli_writes(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        self.shot("loaded")
        self.assertEqual([o.text for o in Select(self.element("ListBox1")).options],
                         ["Alpha", "Beta", "Gamma"])
        self.assertEqual(self.state(), {"image": "fw.nb0", "type": -1, "size": -1,
                                        "sizes enabled": False, "patch enabled": False})
        Select(self.element("ListBox1")).select_by_index(0)
        self.settled()
        self.assertEqual(self.state(), {"image": "fw.nb0", "type": 0, "size": 0,
                                        "sizes enabled": True, "patch enabled": True})
        self.choose_size(2)
        self.element("CheckBox1").click()
        self.shot("ready")
        self.element("Button2").click()
        self.assertEqual(self.box(), ("Информация", "Изменение размера пула прошло удачно"))
        got = self.files()

        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            (folder / "fwtypes.cfg").write_bytes(TYPES)
            (folder / "ppsize.cfg").write_bytes(SIZES)
            (folder / "fw.nb0").write_bytes(IMAGE)
            subprocess.run([str(CLI), "patch", "fw.nb0", "--type-index", "0",
                            "--size-index", "2", "--crc"],
                           cwd=folder, check=True, capture_output=True)
            self.assertEqual(got["fw.nb0"], (folder / "fw.nb0").read_bytes())
            self.assertEqual(got["fw_nb0.crc"], (folder / "fw_nb0.crc").read_bytes())
        self.assertEqual(sorted(got), ["fw.nb0", "fw_nb0.crc", "fwtypes.cfg", "ppsize.cfg"])

    def test_the_checksum_file_goes_beside_the_image_or_is_a_download(self):
        config = {"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES}
        outside = ("Изменение размера пула прошло удачно. Прошивка лежит не в выбранной папке, "
                   "поэтому файл CRC «fw_nb0.crc» браузер сохраняет как загрузку. Прежний файл "
                   "CRC рядом с прошивкой, если он там есть, ей больше не соответствует: замените "
                   "его загруженным.")
        cases = [
            ("sub/fw.nb0", ("Информация", "Изменение размера пула прошло удачно"),
             {"sub/fw.nb0", "sub/fw_nb0.crc"}, []),
            ("../fw.nb0", ("Информация", outside), {"../fw.nb0"}, ["fw_nb0.crc"]),
        ]
        for image, shown, written, downloaded in cases:
            with self.subTest(image):
                self.setUp()
                for left in pathlib.Path(self.downloads).iterdir():
                    left.unlink()
                self.start({**config, image: IMAGE}, image=image)
                Select(self.element("ListBox1")).select_by_index(0)
                self.settled()
                self.element("CheckBox1").click()
                self.element("Button2").click()
                self.assertEqual(self.box(), shown)
                got = self.files()
                self.assertEqual(set(got) - set(config), written)
                self.assertEqual(got[image][4:6], b"\x00\x08")
                saved = pathlib.Path(self.downloads)
                WebDriverWait(self.browser, 20).until(
                    lambda b: sorted(p.name for p in saved.iterdir()) == downloaded)
                checksum = got.get(image.replace("fw.nb0", "fw_nb0.crc"))
                if downloaded:
                    checksum = (saved / "fw_nb0.crc").read_bytes()
                self.assertRegex(checksum, rb"^[0-9A-F]{8}$")

    def test_a_checksum_file_that_cannot_be_written_is_not_left_empty(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        Select(self.element("ListBox1")).select_by_index(0)
        self.settled()
        self.choose_size(1)
        self.element("CheckBox1").click()
        # The image's write goes through; the checksum file's meets a full disk.
        self.browser.execute_script("""
            const write = FileSystemWritableFileStream.prototype.write;
            FileSystemWritableFileStream.prototype.write = function (data) {
              if (typeof data !== "string") return write.call(this, data);
              FileSystemWritableFileStream.prototype.write = write;
              return Promise.reject(new DOMException("full", "QuotaExceededError"));
            };""")
        self.element("Button2").click()
        self.assertEqual(self.box(), (
            "Ошибка", "Размер пула изменён, но файл CRC fw_nb0.crc не записан "
                      "(на диске нет места)."))
        got = self.files()
        self.assertEqual(sorted(got), ["fw.nb0", "fwtypes.cfg", "ppsize.cfg"])
        self.assertEqual(got["fw.nb0"][4:6], b"\x00\x10")

    # Another program's hand in the browser's file calls, for one Patch.
    INTERFERE = {
        "a full disk": """
            const write = FileSystemWritableFileStream.prototype.write;
            FileSystemWritableFileStream.prototype.write = function () {
              FileSystemWritableFileStream.prototype.write = write;
              return Promise.reject(new DOMException("full", "QuotaExceededError"));
            };""",
        "the image rewritten during the Patch": """
            const create = FileSystemFileHandle.prototype.createWritable;
            FileSystemFileHandle.prototype.createWritable = async function (options) {
              FileSystemFileHandle.prototype.createWritable = create;
              const ours = await create.call(this, options);
              const theirs = await create.call(this, {keepExistingData: true});
              await theirs.write({type: "write", position: 0, data: new Uint8Array([7, 7, 7])});
              await theirs.close();
              return ours;
            };""",
        # The worker gets the image as it was chosen; it changes before the
        # worker reads it.
        "the image rewritten before its checksum is read": """
            const post = Worker.prototype.postMessage;
            Worker.prototype.postMessage = function (message) {
              Worker.prototype.postMessage = post;
              (async () => {
                const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("case");
                const theirs = await (await folder.getFileHandle("fw.nb0")).createWritable(
                    {keepExistingData: true});
                await theirs.write({type: "write", position: 0, data: new Uint8Array([7, 7, 7])});
                await theirs.close();
                post.call(this, message);
              })();
            };""",
    }

    def test_a_patch_that_cannot_finish_leaves_the_image_as_it_was(self):
        shown = {
            "a full disk": "Размер пула не изменён: ошибка записи временного файла fw.nb0.crswap "
                           "(на диске нет места). Прошивка осталась без изменений.",
            "the image rewritten during the Patch":
                "Размер пула не изменён: не удалось заменить прошивку (прошивка изменилась во "
                "время копирования). Прошивка осталась без изменений.",
        }
        shown["the image rewritten before its checksum is read"] = (
            "Размер пула не изменён: ошибка чтения прошивки (файл изменился после того, как его "
            "выбрали, или стал недоступен). Прошивка осталась без изменений.")
        rewritten = b"\x07\x07\x07" + IMAGE[3:]
        theirs = {"a full disk": IMAGE, "the image rewritten during the Patch": rewritten,
                  "the image rewritten before its checksum is read": rewritten}
        for case, script in self.INTERFERE.items():
            with self.subTest(case):
                self.setUp()
                self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
                Select(self.element("ListBox1")).select_by_index(0)
                self.settled()
                self.choose_size(1)
                if "checksum" in case:
                    self.element("CheckBox1").click()
                self.browser.execute_script(script)
                self.element("Button2").click()
                self.assertEqual(self.box(), ("Ошибка", shown[case]))
                got = self.files()
                self.assertEqual(got["fw.nb0"], theirs[case])
                self.assertEqual(sorted(got), ["fw.nb0", "fwtypes.cfg", "ppsize.cfg"])

    def test_the_workflow_by_keyboard_alone(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        self.browser.execute_script("document.getElementById('folder').focus()")

        def keys(*pressed):
            ActionChains(self.browser).send_keys(*pressed).perform()
            self.settled()

        keys(Keys.TAB, Keys.TAB)  # past Load to the firmware types
        self.assertEqual(self.browser.switch_to.active_element, self.element("ListBox1"))
        keys(Keys.ARROW_DOWN)
        self.assertEqual(self.state()["size"], 0)
        keys(Keys.TAB, Keys.ARROW_DOWN, Keys.TAB, Keys.TAB)  # 16 MB, past the tick, to Patch
        self.assertEqual(self.browser.switch_to.active_element, self.element("Button2"))
        keys(Keys.ENTER)
        WebDriverWait(self.browser, 20).until(lambda b: self.element("box").is_displayed())
        self.assertEqual(self.browser.switch_to.active_element, self.element("boxOk"))
        self.assertEqual(self.element("boxText").text, "Изменение размера пула прошло удачно")
        keys(Keys.ENTER)
        self.assertFalse(self.element("box").is_displayed())
        self.assertEqual(self.browser.switch_to.active_element, self.element("Button2"))
        self.assertEqual(self.files()["fw.nb0"][4:6], b"\x00\x10")

    def test_without_file_access_the_patched_copy_is_saved_as_a_download(self):
        # A browser without the File System Access API, as Firefox and Safari.
        hidden = self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": "delete Window.prototype.showDirectoryPicker;"
                      "delete Window.prototype.showOpenFilePicker;"})
        try:
            for url in (None, (pathlib.Path(self.served) / "index.html").as_uri()):
                with self.subTest(url or "http"):
                    self.setUp(url)
                    self.save_a_copy()
        finally:
            self.browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", hidden)

    # The download road, from a page without the File System Access API.
    def save_a_copy(self):
        for left in pathlib.Path(self.downloads).iterdir():
            left.unlink()
        with tempfile.TemporaryDirectory() as work:
            case, cli = pathlib.Path(work) / "case", pathlib.Path(work) / "cli"
            for folder in (case, cli):
                folder.mkdir()
                (folder / "fwtypes.cfg").write_bytes(TYPES)
                (folder / "ppsize.cfg").write_bytes(SIZES)
                (folder / "fw.nb0").write_bytes(IMAGE)
            self.element("folderInput").send_keys(str(case))
            WebDriverWait(self.browser, 20).until(
                lambda b: self.element("Button1").is_enabled())
            self.element("imageInput").send_keys(str(case / "fw.nb0"))
            Select(self.element("ListBox1")).select_by_index(0)
            self.settled()
            self.choose_size(2)
            self.element("CheckBox1").click()
            self.element("Button2").click()
            self.assertEqual(self.box(), ("Информация",
                "Размер пула изменён в копии прошивки: браузер сохраняет её как загрузку "
                "«fw.nb0» вместе с файлом CRC «fw_nb0.crc». Исходная прошивка не изменена: "
                "этот браузер не может записать файл на её место."))
            saved = pathlib.Path(self.downloads)
            WebDriverWait(self.browser, 20).until(
                lambda b: sorted(p.name for p in saved.iterdir()) == ["fw.nb0", "fw_nb0.crc"])
            subprocess.run([str(CLI), "patch", "fw.nb0", "--type-index", "0",
                            "--size-index", "2", "--crc"],
                           cwd=cli, check=True, capture_output=True)
            self.assertEqual((saved / "fw.nb0").read_bytes(), (cli / "fw.nb0").read_bytes())
            self.assertEqual((saved / "fw_nb0.crc").read_bytes(),
                             (cli / "fw_nb0.crc").read_bytes())
            self.assertEqual((case / "fw.nb0").read_bytes(), IMAGE)
            self.assertFalse((case / "fw_nb0.crc").exists())

    def test_an_image_that_cannot_tell_its_size_says_why_and_resets(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        for row, text in ((1, WRONG_SIZE), (2, READ_ERROR)):
            Select(self.element("ListBox1")).select_by_index(row)
            self.assertEqual(self.box(), ("Ошибка", text))
            self.assertEqual(self.state(), {"image": "fw.nb0", "type": -1, "size": -1,
                                            "sizes enabled": False, "patch enabled": False})
        self.assertEqual(self.files()["fw.nb0"], IMAGE)

    def test_a_configuration_that_does_not_load_says_so_as_the_window_does(self):
        # Without both files nothing can be loaded; with a bad line the page
        # goes on with the entries above it, as the window opens all the same.
        cases = [
            ({"fwtypes.cfg": TYPES}, "Файлы конфигурации ppsize.cfg и/или fwtypes.cfg не найдены.",
             [], False),
            ({"fwtypes.cfg": b"Alpha -> 4\r\nBeta", "ppsize.cfg": SIZES},
             "Неправильный формат файла fwtypes.cfg.", ["Alpha"], True),
            ({"fwtypes.cfg": TYPES, "ppsize.cfg": b"8 MB -> ten"},
             "'ten' is not a valid integer value.", ["Alpha", "Beta", "Gamma"], True),
        ]
        for files, text, types, loads in cases:
            with self.subTest(text):
                self.setUp()
                self.start(files, image=None, wait=False)
                self.assertEqual(self.box(), ("Velmora v0.2", text))
                self.assertEqual([o.text for o in Select(self.element("ListBox1")).options], types)
                self.assertEqual(self.element("Button1").is_enabled(), loads)

    # One step of a row of the window's scenario table, as the user does it
    # on the page; then the box it opened, if any, as "caption|text".
    def scenario_step(self, step):
        kind = step["kind"]
        if kind == "SelectType":
            Select(self.element("ListBox1")).select_by_index(step["row"])
        elif kind in ("Type", "Backspace"):
            # Over the field's whole text, selected first, as the window's rows type.
            if kind == "Type":
                self.browser.execute_script("arguments[0].focus(); arguments[0].select()",
                                            self.element("ComboBox1"))
            ActionChains(self.browser).send_keys(
                step["what"] if kind == "Type" else Keys.BACKSPACE).perform()
        elif kind == "Patch":
            self.element("Button2").click()
            WebDriverWait(self.browser, 20).until(lambda b: self.element("box").is_displayed())
        elif kind == "DropWithoutCopy":
            self.assertEqual(self.browser.execute_async_script(DROP, [step["what"]], "move"), "")
        else:
            names = {"Drop": [step["what"]], "DropTwo": [step["what"]] * 2, "DropNotLocal": []}
            self.assertEqual(self.browser.execute_async_script(DROP, names[kind]), "")
        self.settled()
        return ["|".join(self.box())] if self.element("box").is_displayed() else []

    def test_the_windows_scenarios_that_a_page_can_meet(self):
        table = json.loads(subprocess.run([str(SCENARIOS)], check=True,
                                          capture_output=True).stdout)
        image = bytes(table["image"])
        files = {"fwtypes.cfg": table["fwtypes.cfg"].encode(),
                 "ppsize.cfg": table["ppsize.cfg"].encode(), "fw.nb0": image, "other.nb0": image}
        # A browser hands a page files only: never a folder, a file that is
        # gone, a pipe or a file the system keeps from change.
        beyond = {"folder", "gone.nb0", "pipe.nb0"}
        for row in table["rows"]:
            with self.subTest(row["name"]):
                if any(s["kind"] == "DropLocked" or (s["kind"] == "Drop" and s["what"] in beyond)
                       for s in row["steps"]):
                    self.skipTest("no browser drops such a thing")
                self.setUp()
                self.start(files)
                boxes = []
                for step in row["steps"]:
                    boxes += self.scenario_step(step)
                # The page's own words for a drop: onto the page, not the window.
                self.assertEqual(boxes, [b.replace("в окно", "на страницу") for b in row["boxes"]])
                self.shot(row["name"].replace(" ", "-").replace("'", ""))
                sizes = self.element("ComboBox1")
                seen = row["seen"]
                self.assertEqual({**self.state(), "size field": sizes.get_attribute("value")},
                                 {"image": seen["image"], "type": seen["type"],
                                  "size": seen["size"], "size field": seen["sizeField"],
                                  "sizes enabled": seen["sizeEnabled"],
                                  "patch enabled": seen["patchEnabled"]})

    def test_a_1_gib_image_is_patched_with_the_tab_memory_flat(self):
        # The browser's copy and the checksum read both pass over the whole
        # image; neither may hold it: the browser's processes may grow by
        # far less than the image's size.
        mib = 1024
        self.assertEqual(self.browser.execute_async_script(MAKE_LARGE, mib), "")
        Select(self.element("ListBox1")).select_by_index(0)
        self.settled()
        self.choose_size(1)
        self.element("CheckBox1").click()
        with Peak(self.browser.service.process.pid) as memory:
            self.element("Button2").click()
            WebDriverWait(self.browser, 600).until(lambda b: self.element("box").is_displayed())
        self.assertEqual(self.box(), ("Информация", "Изменение размера пула прошло удачно"))
        grown = memory.peak - memory.before
        print(f"\n  the browser's memory: {memory.before:.0f} MiB, at most {memory.peak:.0f} "
              f"during the Patch of a {mib} MiB image", file=sys.stderr)
        self.assertLess(grown, mib / 2)
        head = self.browser.execute_async_script("""
            const done = arguments[0];
            navigator.storage.getDirectory().then((root) => root.getDirectoryHandle("case"))
              .then((folder) => folder.getFileHandle("fw.nb0")).then((h) => h.getFile())
              .then(async (f) => done([f.size, ...new Uint8Array(await f.slice(0, 8).arrayBuffer())]));""")
        self.assertEqual(head[0], mib << 20)
        self.assertEqual(head[5:7], [0x00, 0x10])

    def test_a_picker_that_fails_says_so_in_the_pages_words(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        cases = [("showDirectoryPicker", "folder", "Папка не выбрана"),
                 ("showOpenFilePicker", "Button1", "Прошивка не загружена")]
        for picker, button, said in cases:
            with self.subTest(picker):
                self.browser.execute_script(
                    f"window.{picker} = async () => {{ throw new TypeError('broken'); }};")
                self.element(button).click()
                self.assertEqual(self.box(), (
                    "Ошибка", said + ": браузер сообщил об ошибке TypeError. Ничего не изменено."))
                self.assertEqual(self.state()["image"], "fw.nb0")

    # Holds the next Patch of fw.nb0 just before the browser makes its copy,
    # until the test calls release(): a Patch that runs as long as a test
    # needs.
    HOLD = """
        window.heldPatch = new Promise((resolve) => { window.releasePatch = resolve; });
        const create = FileSystemFileHandle.prototype.createWritable;
        FileSystemFileHandle.prototype.createWritable = async function (options) {
          if (this.name !== "fw.nb0") return create.call(this, options);
          FileSystemFileHandle.prototype.createWritable = create;
          window.patchHeld = true;
          await window.heldPatch;
          return create.call(this, options);
        };"""

    # Writes `data` at `position` of a file in the chosen folder, as another
    # tab would.
    WRITE = """
        const [name, position, data, done] = arguments;
        (async () => {
          const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("case");
          const w = await (await folder.getFileHandle(name)).createWritable({keepExistingData: true});
          await w.write({type: "write", position, data: new Uint8Array(data)});
          await w.close();
          done("");
        })().catch((e) => done(String(e)));"""

    def write(self, name, position, data):
        self.assertEqual(self.browser.execute_async_script(self.WRITE, name, position, list(data)),
                         "")

    CONTROLS = ("folder", "Button1", "ListBox1", "ComboBox1", "ComboBox1Open", "CheckBox1",
                "Button2")
    PATCHING = ("Идёт изменение размера пула. Дождитесь его конца: до тех пор страница ничего "
                "не принимает.")
    STILL_PATCHING = "Размер пула ещё изменяется: дождитесь конца. Ничего не изменено."

    def status(self):
        WebDriverWait(self.browser, 5).until(lambda b: self.element("status").text != "")
        return self.element("status").text

    def test_nothing_can_be_chosen_dropped_or_pressed_while_a_patch_runs(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        Select(self.element("ListBox1")).select_by_index(0)
        self.settled()
        self.assertEqual(self.status(), "Размер пула в прошивке: 8 MB")
        self.choose_size(1)
        self.element("CheckBox1").click()
        self.browser.execute_script(self.HOLD)
        self.element("Button2").click()
        WebDriverWait(self.browser, 20).until(lambda b: b.execute_script("return window.patchHeld"))
        self.shot("patching")
        self.assertEqual(self.element("form").get_attribute("aria-busy"), "true")
        self.assertTrue(self.element("progress").is_displayed())
        self.assertEqual(self.status(), self.PATCHING)
        for name in self.CONTROLS:
            self.assertFalse(self.element(name).is_enabled(), name)
        # Beta's offset holds a code that names no size: a click there, a
        # drop, a key and leaving the page, all while the Patch runs.
        Select(self.element("ListBox1")).options[1].click()
        self.assertEqual(self.browser.execute_async_script(DROP, ["fw.nb0"]), "")
        self.assertEqual(self.status(), self.STILL_PATCHING)
        self.browser.execute_script("document.getElementById('status').textContent = ''")
        ActionChains(self.browser).send_keys("x").perform()
        self.assertEqual(self.status(), self.STILL_PATCHING)
        self.assertTrue(self.browser.execute_script("""
            const leaving = new Event("beforeunload", {cancelable: true});
            window.dispatchEvent(leaving);
            return leaving.defaultPrevented;"""))
        self.browser.execute_script("window.releasePatch()")
        self.assertEqual(self.box(), ("Информация", "Изменение размера пула прошло удачно"))
        self.assertEqual(self.state(), {"image": "fw.nb0", "type": 0, "size": 1,
                                        "sizes enabled": True, "patch enabled": True})
        self.assertIsNone(self.element("form").get_attribute("aria-busy"))
        self.assertFalse(self.element("progress").is_displayed())
        self.assertFalse(self.browser.execute_script("""
            const leaving = new Event("beforeunload", {cancelable: true});
            window.dispatchEvent(leaving);
            return leaving.defaultPrevented;"""))
        # Pressed again, Patch writes where it read: Alpha's offset, never Beta's.
        self.element("Button2").click()
        self.assertEqual(self.box(), ("Информация", "Изменение размера пула прошло удачно"))
        got = self.files()
        self.assertEqual(got["fw.nb0"], IMAGE[:4] + b"\x00\x10" + IMAGE[6:])

    def test_patch_refuses_a_code_that_changed_since_its_type_was_selected(self):
        # Another tab writes 0x1234, which names no size, at Alpha's offset
        # after the selection has read 8 MB there.
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        Select(self.element("ListBox1")).select_by_index(0)
        self.settled()
        self.choose_size(1)
        self.write("fw.nb0", 4, b"\x34\x12")
        self.element("Button2").click()
        self.assertEqual(self.box(), ("Ошибка", WRONG_SIZE))
        self.assertEqual(self.state(), {"image": "fw.nb0", "type": -1, "size": -1,
                                        "sizes enabled": False, "patch enabled": False})
        self.assertEqual(self.files()["fw.nb0"], IMAGE[:4] + b"\x34\x12" + IMAGE[6:])

    def test_patch_on_an_image_that_was_removed_says_so(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        Select(self.element("ListBox1")).select_by_index(0)
        self.settled()
        self.browser.execute_async_script("""
            const done = arguments[0];
            navigator.storage.getDirectory().then((root) => root.getDirectoryHandle("case"))
              .then((folder) => folder.removeEntry("fw.nb0")).then(() => done(""));""")
        self.element("Button2").click()
        self.assertEqual(self.box(), ("Ошибка", "Размер пула не изменён: файл прошивки не найден. "
                                                "Прошивка осталась без изменений."))
        self.assertTrue(self.element("Button2").is_enabled())
        self.assertEqual(sorted(self.files()), ["fwtypes.cfg", "ppsize.cfg"])

    # A worker that holds a file of the chosen folder as another tab can,
    # with a sync access handle, until the page is left.
    HOLD_FILE = """
        const [name, done] = arguments;
        const source = `onmessage = async ({data}) => {
          const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("case");
          self.held = await (await folder.getFileHandle(data)).createSyncAccessHandle();
          postMessage("");
        };`;
        window.holder = new Worker(URL.createObjectURL(new Blob([source])));
        window.holder.onmessage = ({data}) => done(data);
        window.holder.postMessage(name);"""

    def test_a_checksum_file_that_cannot_take_a_write_stops_patch_before_the_image(self):
        held = ("Размер пула не изменён: нельзя записать файл CRC fw_nb0.crc (файл занят другой "
                "программой). Прошивка осталась без изменений.")
        folder = ("Размер пула не изменён: нельзя записать файл CRC fw_nb0.crc (это папка, а не "
                  "файл). Прошивка осталась без изменений.")
        for case, said in (("held by another tab", held), ("a folder of its name", folder)):
            with self.subTest(case):
                self.setUp()
                files = {"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE}
                if case == "held by another tab":
                    files["fw_nb0.crc"] = b"00000000"
                else:
                    files["fw_nb0.crc/inside"] = b""
                self.start(files)
                if case == "held by another tab":
                    self.assertEqual(self.browser.execute_async_script(self.HOLD_FILE,
                                                                       "fw_nb0.crc"), "")
                Select(self.element("ListBox1")).select_by_index(0)
                self.settled()
                self.choose_size(1)
                self.element("CheckBox1").click()
                self.element("Button2").click()
                self.assertEqual(self.box(), ("Ошибка", said))
                got = self.files()
                self.assertEqual(got["fw.nb0"], IMAGE)
                self.assertEqual(got.get("fw_nb0.crc"), files.get("fw_nb0.crc"))

    def test_an_older_checksum_file_never_stays_beside_the_new_image(self):
        # The image's write goes through; the checksum file's meets a full
        # disk. The older checksum file is removed, or, where it cannot be,
        # the box says it is there.
        full = """
            const write = FileSystemWritableFileStream.prototype.write;
            FileSystemWritableFileStream.prototype.write = function (data) {
              if (typeof data !== "string") return write.call(this, data);
              FileSystemWritableFileStream.prototype.write = write;
              return Promise.reject(new DOMException("full", "QuotaExceededError"));
            };"""
        kept = """
            FileSystemDirectoryHandle.prototype.removeEntry = async function () {
              throw new DOMException("held", "NoModificationAllowedError");
            };"""
        said = "Размер пула изменён, но файл CRC fw_nb0.crc не записан (на диске нет места)"
        cases = [
            ("removed", full, said + "; прежний файл CRC удалён, потому что он не соответствует "
                                     "новой прошивке.", None),
            ("left", full + kept, said + "; прежний файл CRC fw_nb0.crc удалить не удалось, и он "
                                         "не соответствует новой прошивке: удалите его сами.",
             b"0BADC0DE"),
        ]
        for case, script, text, crc in cases:
            with self.subTest(case):
                self.setUp()
                self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE,
                            "fw_nb0.crc": b"0BADC0DE"})
                Select(self.element("ListBox1")).select_by_index(0)
                self.settled()
                self.choose_size(1)
                self.element("CheckBox1").click()
                self.browser.execute_script(script)
                self.element("Button2").click()
                self.assertEqual(self.box(), ("Ошибка", text))
                got = self.files()
                self.assertEqual(got["fw.nb0"][4:6], b"\x00\x10")
                self.assertEqual(got.get("fw_nb0.crc"), crc)

    def test_the_selected_type_clicked_again_reads_the_image_again(self):
        for how in ("mouse", "space"):
            with self.subTest(how):
                self.setUp()
                self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
                Select(self.element("ListBox1")).select_by_index(0)
                self.settled()
                self.assertEqual(self.element("ComboBox1").get_attribute("value"), "8 MB")
                self.write("fw.nb0", 4, b"\x00\x10")
                if how == "mouse":
                    Select(self.element("ListBox1")).options[0].click()
                else:
                    self.browser.execute_script("arguments[0].focus()", self.element("ListBox1"))
                    ActionChains(self.browser).send_keys(Keys.SPACE).perform()
                self.settled()
                self.assertEqual(self.element("ComboBox1").get_attribute("value"), "16 MB")

    # A huge fwtypes.cfg made in the page: `lines` entries, or one line of
    # `length` bytes; then the folder handed over.
    HUGE = """
        const [lines, length, done] = arguments;
        (async () => {
          await window.velmora.ready;
          const root = await navigator.storage.getDirectory();
          for await (const name of root.keys()) await root.removeEntry(name, {recursive: true});
          const folder = await root.getDirectoryHandle("case", {create: true});
          const put = async (name, pieces) => {
            const w = await (await folder.getFileHandle(name, {create: true})).createWritable();
            for (const piece of pieces) await w.write(piece);
            await w.close();
          };
          await put("ppsize.cfg", ["8 MB -> $0800"]);
          const pieces = [];
          if (lines) {
            const all = [];
            for (let i = 0; i < lines; ++i) all.push("Type " + i + " -> " + i);
            pieces.push(all.join("\\r\\n"));
          } else {
            const mib = new Uint8Array(1 << 20).fill(65);
            for (let at = 0; at < length; at += mib.length) pieces.push(mib);
          }
          await put("fwtypes.cfg", pieces);
          window.velmora.useFolder(folder);
          done("");
        })().catch((e) => done(String(e)));"""

    def test_a_huge_configuration_is_read_a_line_at_a_time(self):
        cases = [
            ("200,000 lines", 200000, 0, "", 200000),
            ("one line of 256 MiB", 0, 256 << 20, "Строка 1 файла fwtypes.cfg длиннее 99 байт.", 0),
        ]
        for case, lines, length, said, count in cases:
            with self.subTest(case):
                self.setUp()
                self.assertEqual(self.browser.execute_async_script(self.HUGE, lines, length), "")
                if said:
                    self.assertEqual(self.box(), ("Velmora v0.2", said))
                WebDriverWait(self.browser, 60).until(
                    lambda b: self.element("Button1").is_enabled())
                self.assertEqual(int(self.browser.execute_script(
                    "return document.getElementById('ListBox1').options.length")), count)
                self.assertFalse(self.element("box").is_displayed())

    def test_a_copy_left_by_a_closed_tab_is_named_after_the_next_patch(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE,
                    "fw.nb0.crswap": IMAGE})
        Select(self.element("ListBox1")).select_by_index(0)
        self.settled()
        self.element("Button2").click()
        self.assertEqual(self.box(), ("Информация", "Изменение размера пула прошло удачно\n"
            "Рядом с прошивкой лежит файл fw.nb0.crswap: это копия, которую браузер оставил, "
            "когда вкладку закрыли во время изменения. Если сейчас прошивку не изменяет другая "
            "вкладка, его можно удалить."))

    def test_the_box_keeps_the_keyboard_and_escape_closes_it(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        self.assertEqual(self.element("folderShown").text, "Папка: case")
        Select(self.element("ListBox1")).select_by_index(1)
        WebDriverWait(self.browser, 20).until(lambda b: self.element("box").is_displayed())
        ActionChains(self.browser).send_keys(Keys.TAB).perform()
        self.assertEqual(self.browser.switch_to.active_element, self.element("boxOk"))
        ActionChains(self.browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(
            Keys.SHIFT).perform()
        self.assertEqual(self.browser.switch_to.active_element, self.element("boxOk"))
        ActionChains(self.browser).send_keys(Keys.ESCAPE).perform()
        WebDriverWait(self.browser, 20).until(lambda b: not self.element("box").is_displayed())
        self.assertEqual(self.state()["type"], -1)

    def test_the_page_asks_for_nothing_but_itself(self):
        self.start({"fwtypes.cfg": TYPES, "ppsize.cfg": SIZES, "fw.nb0": IMAGE})
        origin = f"http://127.0.0.1:{self.server.server_port}/"
        asked = [json.loads(entry["message"])["message"]["params"]["request"]["url"]
                 for entry in self.browser.get_log("performance")
                 if json.loads(entry["message"])["message"]["method"]
                 == "Network.requestWillBeSent"]
        self.assertIn(origin + "index.html", asked)
        for url in asked:
            self.assertTrue(url.startswith((origin, "data:", "blob:")), url)

if __name__ == "__main__":
    unittest.main()
