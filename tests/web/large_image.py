"""A large image for the page, and the browser's memory while it works on
one: shared by the page's test and its benchmark."""

import os
import pathlib
import threading
import time

# A large image in the case folder with the configuration: `mib` MiB,
# written a MiB at a time, 8 MB's code for Alpha at its start.
MAKE_LARGE = """
const [mib, done] = arguments;
(async () => {
  await window.velmora.ready;
  const root = await navigator.storage.getDirectory();
  for await (const name of root.keys()) await root.removeEntry(name, {recursive: true});
  const folder = await root.getDirectoryHandle("case", {create: true});
  const put = async (name, data) => {
    const w = await (await folder.getFileHandle(name, {create: true})).createWritable();
    await w.write(data);
    await w.close();
  };
  await put("fwtypes.cfg", "Alpha -> 4");
  await put("ppsize.cfg", "8 MB -> $0800\\r\\n16 MB -> $1000");
  const w = await (await folder.getFileHandle("fw.nb0", {create: true})).createWritable();
  const piece = new Uint8Array(1 << 20);
  for (let i = 0; i < piece.length; ++i) piece[i] = (i * 131) & 0xFF;
  piece[4] = 0x00; piece[5] = 0x08;
  for (let i = 0; i < mib; ++i) {
    await w.write(piece);
    piece[4] = piece[5] = 0x11;
  }
  await w.close();
  await window.velmora.useFolder(folder);
  window.velmora.useImage(await folder.getFileHandle("fw.nb0"));
  done("");
})().catch((e) => done(String(e)));
"""


def resident_mib(root):
    """The resident memory of process `root` and all its descendants, in MiB."""
    children, rss = {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            status = pathlib.Path(f"/proc/{pid}/status").read_text()
        except (OSError, ValueError):
            continue
        children.setdefault(parent, []).append(int(pid))
        rss[int(pid)] = next((int(line.split()[1]) for line in status.splitlines()
                              if line.startswith("VmRSS:")), 0)
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += rss.get(pid, 0)
        todo += children.get(pid, [])
    return total / 1024


class Peak:
    """The largest resident memory of a process tree while the block runs."""

    def __init__(self, root):
        self.root = root

    def __enter__(self):
        self.before = self.peak = resident_mib(self.root)
        self.running = True
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()
        return self

    def sample(self):
        while self.running:
            self.peak = max(self.peak, resident_mib(self.root))
            time.sleep(0.05)

    def __exit__(self, *args):
        self.running = False
        self.thread.join()
