"""How long the page's Patch of a large image takes in headless Chromium,
against the browser's own floor for it, with velmora-cli beside it.

The floor is what any in-place write costs there: a createWritable({keepExistingData:
true}) closed with nothing written (the browser copies the whole image to its
swap file and moves it over the image). A ticked Patch adds one read of the
image through the page's checksum; that read is timed alone too.

Run after scripts/build_web.sh and a build of velmora-cli:
  /usr/bin/python3 bench/web_bench.py [--mib 1024] [--rounds 3]
"""

import argparse
import functools
import http.server
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "web"))
from large_image import MAKE_LARGE, Peak, resident_mib  # noqa: E402

FLOOR = """
const done = arguments[0];
(async () => {
  const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("case");
  const image = await folder.getFileHandle("fw.nb0");
  const start = performance.now();
  const w = await image.createWritable({keepExistingData: true});
  await w.close();
  done(performance.now() - start);
})().catch((e) => done(String(e)));
"""

READ = """
const done = arguments[0];
(async () => {
  const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("case");
  const file = await (await folder.getFileHandle("fw.nb0")).getFile();
  const start = performance.now();
  let crc = 0;
  for (let at = 0; at < file.size; at += 4 << 20)
    crc = Module.checksumUpdate(crc, new Uint8Array(await file.slice(at, at + (4 << 20)).arrayBuffer()));
  done(performance.now() - start);
})().catch((e) => done(String(e)));
"""

# One Patch through the page's controls, Alpha to 8 MB or 16 MB in turn.
PATCH = """
const [ticked, size, done] = arguments;
(async () => {
  const $ = (id) => document.getElementById(id);
  const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("case");
  window.velmora.useImage(await folder.getFileHandle("fw.nb0"));
  const types = $("ListBox1"), sizes = $("ComboBox1List");
  types.selectedIndex = 0;
  types.dispatchEvent(new Event("change"));
  while ($("Button2").disabled) await new Promise((r) => setTimeout(r, 5));
  sizes.selectedIndex = size;
  if ($("CheckBox1").checked !== ticked) $("CheckBox1").click();
  const start = performance.now();
  $("Button2").click();
  while ($("box").hidden) await new Promise((r) => setTimeout(r, 2));
  const took = performance.now() - start;
  const text = $("boxText").textContent;
  $("boxOk").click();
  done([took, text]);
})().catch((e) => done(String(e)));
"""


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--page", default=str(next((ROOT / "dist").glob("velmora-*.html"))))
    parser.add_argument("--cli", default=str(ROOT / "build" / "velmora-cli"))
    args = parser.parse_args()

    served = tempfile.mkdtemp(prefix="velmora-bench-")
    shutil.copy(args.page, pathlib.Path(served) / "index.html")
    handler = functools.partial(Quiet, directory=served)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu"):
        options.add_argument(argument)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.set_script_timeout(3600)
    try:
        browser.get(f"http://127.0.0.1:{server.server_port}/index.html")
        error = browser.execute_async_script(MAKE_LARGE, args.mib)
        assert error == "", error
        rows = {"floor": [], "checksum read": [], "patch": [], "patch ticked": []}
        browser_pid = browser.service.process.pid
        idle, peaks = resident_mib(browser_pid), []
        for round in range(args.rounds):
            rows["floor"].append(browser.execute_async_script(FLOOR))
            rows["checksum read"].append(browser.execute_async_script(READ))
            for ticked, name in ((False, "patch"), (True, "patch ticked")):
                with Peak(browser_pid) as peak:
                    took, text = browser.execute_async_script(PATCH, ticked, 1 - round % 2)
                peaks.append(peak.peak)
                assert text == "Изменение размера пула прошло удачно", text
                rows[name].append(took)
    finally:
        browser.quit()
        server.shutdown()
        shutil.rmtree(served)

    # velmora-cli on the same image on this machine's disk, for reference.
    with tempfile.TemporaryDirectory(dir=os.environ.get("VELMORA_BENCH_DIR")) as folder:
        folder = pathlib.Path(folder)
        (folder / "fwtypes.cfg").write_text("Alpha -> 4")
        (folder / "ppsize.cfg").write_text("8 MB -> $0800\r\n16 MB -> $1000")
        with open(folder / "fw.nb0", "wb") as image:
            piece = bytearray((i * 131) & 0xFF for i in range(1 << 20))
            piece[4:6] = b"\x00\x08"
            for _ in range(args.mib):
                image.write(piece)
        cli = []
        for round in range(args.rounds):
            start = time.perf_counter()
            subprocess.run([args.cli, "patch", "fw.nb0", "--type-index", "0", "--size-index",
                            str(1 - round % 2), "--crc", "--any-code"],
                           cwd=folder, check=True, capture_output=True)
            cli.append((time.perf_counter() - start) * 1000)
        rows["velmora-cli patch --crc"] = cli

    print(f"{args.mib} MiB image, {args.rounds} rounds, median ms:")
    medians = {name: statistics.median(times) for name, times in rows.items()}
    for name, median in medians.items():
        print(f"  {name:26} {median:10.0f}")
    floor, read = medians["floor"], medians["checksum read"]
    print(f"  patch / floor                      {medians['patch'] / floor:.2f}  (goal <= 1.20)")
    print(f"  patch ticked / (floor + read)      "
          f"{medians['patch ticked'] / (floor + read):.2f}  (goal <= 1.20)")
    print(f"  the browser's memory, before / at most during a Patch: "
          f"{idle:.0f} / {max(peaks):.0f} MiB")


if __name__ == "__main__":
    main()
