"""End-to-end scenarios: the real tool driven through velmora-script.

Each test works in a fresh folder that is the tool's current folder. Faults
are made for real: a file-size limit, a small full file system, a planted
link, a current folder on another file system than the image, and rights
checked as an unprivileged user (root passes through mode bits).
"""

import json
import os
import shlex
import shutil
import stat
import subprocess
import threading
import unittest

from support import (missing, WorkFolderTestCase, COMMAND, DONE, WINDOWS_BUILD, IS_ROOT, SCRIPT,
                     SMALL, TEMP, UNCHANGED, can_mount_privately, crc, image_bytes, json_lines,
                     linux_only, patched, shown_path, windows_only)


class Session:
    """The driver, one action at a time; `state` after each is the marker
    that everything the action printed has arrived."""

    def __init__(self, cwd, prefix=()):
        self.proc = subprocess.Popen(
            [*prefix, *COMMAND], cwd=cwd, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True, encoding="utf-8")

    def act(self, line):
        self.proc.stdin.write(line + "\nstate\n")
        self.proc.stdin.flush()
        out = []
        while True:
            got = json.loads(self.proc.stdout.readline())
            if "state" in got:
                return out, got["state"]
            out.append(got)

    def finish(self):
        rest, _ = self.proc.communicate(timeout=60)
        return [json.loads(l) for l in rest.splitlines()], self.proc.returncode


class ScriptTestCase(WorkFolderTestCase):

    def run_script(self, actions, cwd=None, prefix=()):
        proc = subprocess.run(
            [*prefix, *COMMAND], cwd=cwd or self.dir,
            input="\n".join(actions) + "\n", capture_output=True, text=True,
            encoding="utf-8", timeout=60)
        return [json.loads(l) for l in proc.stdout.splitlines()], proc.returncode


class StartUpTest(ScriptTestCase):
    def test_refuses_without_either_file(self):
        for gone in ("ppsize.cfg", "fwtypes.cfg"):
            with self.subTest(missing=gone):
                os.rename(self.path(gone), self.path("away"))
                lines, code = self.run_script(["state", "patch"])
                self.assertEqual(code, 0)
                self.assertEqual(lines, [
                    {"box": "exception", "caption": "velmora-script",
                     "text": "Файлы конфигурации ppsize.cfg и/или fwtypes.cfg не найдены."},
                    {"end": {"exit_code": 0}}])
                os.rename(self.path("away"), self.path(gone))

    def test_shows_a_configuration_error_then_the_window(self):
        self.write("fwtypes.cfg", b"A -> 1\r\nB -> 2 \r\nC -> 3")
        lines, code = self.run_script(["state"])
        self.assertEqual(code, 0)
        self.assertEqual(lines[0], {"box": "exception", "caption": "Velmora v0.2",
                                    "text": "'2 ' is not a valid integer value."})
        state = lines[1]["state"]
        self.assertEqual(state["ListBox1"]["items"], ["A"])
        self.assertEqual(state["ComboBox1"]["items"], [])
        self.assertEqual(lines[2], {"end": {"exit_code": 0}})

    def test_state_has_the_documented_shape(self):
        lines, _ = self.run_script(["state"])
        state = lines[0]["state"]
        self.assertEqual(list(state), ["title", "caption", "Edit1", "ListBox1", "ComboBox1",
                                       "CheckBox1", "Button1", "Button2", "Button3"])
        self.assertEqual(state["title"], "Velmora v0.2")
        self.assertEqual(state["caption"], "Velmora")
        self.assertEqual(state["ListBox1"]["values"], [4, 0x1FFF, 0xFFFFFFFF])
        self.assertEqual(state["ComboBox1"]["items"], ["8 MB", "16 MB", SMALL])
        self.assertEqual(state["Edit1"], {
            "text": "", "enabled": False, "name": "Файл прошивки",
            "description": "Полный путь к загруженной прошивке; меняется кнопкой «Загрузить» "
                           "или перетаскиванием файла в окно"})
        self.assertFalse(state["Button2"]["enabled"])
        self.assertEqual(state["Button2"]["name"], "Пропатчить")
        self.assertEqual(state["Button2"]["description"],
                         "Записывает выбранный размер пула в прошивку")
        for control in list(state)[2:]:
            self.assertTrue(state[control]["name"], control)
            self.assertTrue(state[control]["description"], control)


class WorkflowTest(ScriptTestCase):
    def test_load_select_patch_with_checksum(self):
        lines, code = self.run_script([
            "# the whole job", "", "load fw.nb0", "select-type 0", "state",
            "choose-size 1", "tick", "patch", "state", "exit", "state"])
        self.assertEqual(code, 0)
        state = lines[0]["state"]
        self.assertEqual(state["Edit1"]["text"], shown_path(self.image))
        self.assertEqual(state["ComboBox1"]["index"], 0)
        self.assertEqual(state["ComboBox1"]["text"], "8 MB")
        self.assertEqual(lines[1], DONE)
        self.assertEqual(lines[2]["state"]["ComboBox1"]["index"], 1)
        self.assertTrue(lines[2]["state"]["Button2"]["enabled"])
        self.assertEqual(lines[3], {"end": {"exit_code": 0}})
        self.assertEqual(len(lines), 4)  # nothing after the window closed

        want = patched(image_bytes(), 4, 0x1000)
        self.assertEqual(self.read("fw.nb0"), want)
        self.assertEqual(self.read("fw_nb0.crc"), b"%08X" % crc(want))
        self.assertFalse(os.path.lexists(self.path("$$temp$$.$$$")))

    def test_disabled_controls_refuse_and_unknown_actions_stop(self):
        lines, code = self.run_script([
            "patch", "select-type 0", "tick", "type-size 8", "backspace", "close"])
        self.assertEqual(code, 0)
        self.assertEqual(lines, [
            {"refused": "patch", "control": "Button2"},
            {"refused": "select-type", "control": "ListBox1"},
            {"refused": "tick", "control": "CheckBox1"},
            {"refused": "type-size", "control": "ComboBox1"},
            {"refused": "backspace", "control": "ComboBox1"},
            {"end": {"exit_code": 0}}])
        lines, code = self.run_script(["state", "fly away", "state"])
        self.assertEqual(code, 2)
        self.assertEqual(lines[1:], [{"error": "unknown action", "line": "fly away"}])

    def test_read_errors_reset_the_workflow(self):
        for index, text in ((1, "Неправильный размер пула, возможно вы выбрали не ту прошивку"),
                            (2, "Ошибка при чтении прошивки, возможно вы выбрали не тот файл")):
            with self.subTest(index=index):
                lines, _ = self.run_script(["load fw.nb0", f"select-type {index}", "state"])
                self.assertEqual(lines[0], {"box": "error", "caption": "Ошибка", "text": text})
                state = lines[1]["state"]
                self.assertEqual(state["ListBox1"]["index"], -1)
                self.assertTrue(state["ListBox1"]["enabled"])
                for name in ("ComboBox1", "CheckBox1", "Button2"):
                    self.assertFalse(state[name]["enabled"], name)

    def test_typed_sizes_complete_and_unknown_text_patches_nothing(self):
        s = Session(self.dir)
        s.act("load fw.nb0")
        s.act("select-type 0")
        _, state = s.act("type-size 1")
        self.assertEqual((state["ComboBox1"]["index"], state["ComboBox1"]["text"]), (1, "16 MB"))
        _, state = s.act("type-size " + SMALL[:3].lower())
        self.assertEqual((state["ComboBox1"]["index"], state["ComboBox1"]["text"]), (2, SMALL))
        _, state = s.act("backspace")
        self.assertEqual((state["ComboBox1"]["index"], state["ComboBox1"]["text"]), (-1, SMALL[:3]))
        out, _ = s.act("patch")
        self.assertEqual(out, [{"box": "error", "caption": "Ошибка",
                                "text": "Выберите размер пула из списка. Прошивка не изменена."}])
        self.assertEqual(self.read("fw.nb0"), image_bytes())
        lines, code = s.finish()
        self.assertEqual((lines, code), ([{"end": {"exit_code": 0}}], 0))

    def test_the_image_may_change_between_steps(self):
        s = Session(self.dir)
        s.act("load fw.nb0")
        _, state = s.act("select-type 0")
        self.assertEqual(state["ComboBox1"]["index"], 0)
        self.write("fw.nb0", image_bytes(code_at_4=0x1000))
        _, state = s.act("select-type 0")
        self.assertEqual(state["ComboBox1"]["index"], 1)
        # Patch takes the image as it finds it, and reads the code again
        # there: now shorter than offset + 2, it holds none to overwrite.
        s.act("choose-size 0")
        self.write("fw.nb0", b"\x01\x02\x03\x04\x05")
        out, _ = s.act("patch")
        self.assertEqual(out, [{"box": "error", "caption": "Ошибка",
                                "text": "Размер пула не изменён: ошибка при чтении прошивки, "
                                        "возможно вы выбрали не тот файл (прошивка короче, чем "
                                        "смещение кода размера пула). " + UNCHANGED}])
        self.assertEqual(self.read("fw.nb0"), b"\x01\x02\x03\x04\x05")
        s.finish()

    def test_a_name_without_a_dot_is_not_patched_with_the_box_ticked(self):
        self.write("firmware", image_bytes())
        lines, _ = self.run_script(["load firmware", "select-type 0", "choose-size 1",
                                    "tick", "patch"])
        self.assertEqual(lines[0]["box"], "error")
        self.assertEqual(lines[0]["text"],
                         "Размер пула не изменён: нельзя записать файл CRC (в имени файла "
                         "прошивки нет точки, и имя файла CRC из него не получить). " + UNCHANGED)
        self.assertEqual(self.read("firmware"), image_bytes())
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".crc")])

    def test_dialog_refuses_what_it_cannot_open(self):
        os.mkdir(self.path("folder.nb0"))
        lines, _ = self.run_script(["load missing.nb0", "load folder.nb0", "load-cancel",
                                    "state"])
        self.assertEqual(lines[0], {"dialog": "refused", "path": shown_path(self.path("missing.nb0")),
                                    "reason": "Файл не найден. Проверьте имя файла."})
        self.assertEqual(lines[1]["reason"], "Это папка, а не файл. Выберите файл прошивки.")
        self.assertEqual(lines[2]["state"]["Edit1"]["text"], "")
        self.assertFalse(lines[2]["state"]["ListBox1"]["enabled"])


class DropTest(ScriptTestCase):
    """A file dropped onto the window loads as the dialog's answer would."""

    ONE_FILE = {"box": "error", "caption": "Ошибка",
                "text": "Перетащите в окно только один файл прошивки. Ничего не загружено."}
    NOT_A_FILE = {"box": "error", "caption": "Ошибка", "text":
                  "Перетащить можно только файл прошивки с этого компьютера. Ничего не загружено."}

    def test_a_dropped_file_is_loaded_and_the_next_load_starts_there(self):
        self.write("other.nb0", image_bytes())
        lines, _ = self.run_script(["load fw.nb0", "select-type 0", "drop other.nb0", "state",
                                    "select-type 0", "choose-size 1", "patch", "state"])
        state = lines[0]["state"]
        self.assertEqual(state["Edit1"]["text"], shown_path(self.path("other.nb0")))
        self.assertEqual(state["ListBox1"]["index"], -1)
        self.assertEqual(state["ComboBox1"]["text"], "")
        self.assertFalse(state["ComboBox1"]["enabled"])
        self.assertEqual(lines[1], DONE)
        self.assertEqual(self.read("other.nb0"), patched(image_bytes(), 4, 0x1000))
        self.assertEqual(self.read("fw.nb0"), image_bytes())

    def test_what_cannot_be_loaded_is_refused_and_changes_nothing(self):
        os.mkdir(self.path("folder.nb0"))
        lines, _ = self.run_script([
            "load fw.nb0", "select-type 0",
            "drop-many 2", "fw.nb0", self.path("fw.nb0"),
            "drop-many 1", "",
            "drop folder.nb0", "drop missing.nb0", "state"])
        self.assertEqual(lines[:2], [self.ONE_FILE, self.NOT_A_FILE])
        self.assertEqual([l["text"] for l in lines[2:4]],
                         ["Это папка, а не файл. Выберите файл прошивки.",
                          "Файл не найден. Проверьте имя файла."])
        state = lines[4]["state"]
        self.assertEqual(state["Edit1"]["text"], shown_path(self.image))
        self.assertEqual(state["ListBox1"]["index"], 0)
        self.assertTrue(state["Button2"]["enabled"])

    @linux_only("a pipe")
    def test_a_dropped_pipe_is_never_opened(self):
        os.mkfifo(self.path("pipe.nb0"))
        lines, _ = self.run_script(["drop pipe.nb0", "state"])
        self.assertEqual(lines[0]["text"], SpecialFileTest.REFUSED)
        self.assertFalse(lines[1]["state"]["ListBox1"]["enabled"])

    def test_one_file_dropped_as_a_list_of_one_is_loaded(self):
        lines, _ = self.run_script(["drop-many 1", "fw.nb0", "state"])
        self.assertEqual(lines[0]["state"]["Edit1"]["text"], shown_path(self.image))
        self.assertTrue(lines[0]["state"]["ListBox1"]["enabled"])


class FaultTest(ScriptTestCase):
    """Patch under real faults: the image is the old one whenever it says so."""

    def patch_actions(self):
        return ["load fw.nb0", "select-type 0", "choose-size 1", "tick", "patch"]

    def assert_unchanged(self, box, because):
        self.assertEqual(box["box"], "error")
        self.assertEqual(box["text"], f"Размер пула не изменён: {because}. {UNCHANGED}")
        self.assertEqual(self.read("fw.nb0"), image_bytes())
        self.assertFalse(os.path.lexists(self.path("$$temp$$.$$$")))
        self.assertFalse(os.path.exists(self.path("fw_nb0.crc")))

    @linux_only("prlimit sets a POSIX file-size limit")
    def test_file_size_limit(self):
        self.write("fw.nb0", image_bytes(size=300000))
        lines, _ = self.run_script(self.patch_actions(),
                                   prefix=("prlimit", "--fsize=100000"))
        self.assertEqual(lines[0]["text"],
                         "Размер пула не изменён: ошибка записи временного файла "
                         f"$$temp$$.$$$ (файл слишком большой). {UNCHANGED}")
        self.assertEqual(self.read("fw.nb0"), image_bytes(size=300000))
        self.assertFalse(os.path.lexists(self.path("$$temp$$.$$$")))

    @linux_only("Wine shows a POSIX symbolic link to Windows calls as the file it names")
    def test_planted_link_is_never_followed(self):
        self.write("victim", b"keep me")
        os.symlink(self.path("victim"), self.path("$$temp$$.$$$"))
        lines, _ = self.run_script(self.patch_actions())
        self.assertEqual(lines[0], DONE)
        self.assertEqual(self.read("victim"), b"keep me")
        self.assertEqual(self.read("fw.nb0"), patched(image_bytes(), 4, 0x1000))

    def test_folder_named_like_the_temporary_file(self):
        os.mkdir(self.path("$$temp$$.$$$"))
        lines, _ = self.run_script(self.patch_actions())
        self.assertEqual(lines[0]["text"],
                         "Размер пула не изменён: не удалось создать временный файл "
                         f"$$temp$$.$$$ в папке {shown_path(self.dir)} (это папка, а не файл). "
                         f"{UNCHANGED}")
        self.assertEqual(self.read("fw.nb0"), image_bytes())

    @linux_only("chattr's immutable flag")
    def test_immutable_image_cannot_be_replaced_even_by_root(self):
        if not shutil.which("chattr") or subprocess.run(
                ["chattr", "+i", self.image], capture_output=True).returncode != 0:
            missing(self, "this file system keeps no immutable flag")
        self.addCleanup(subprocess.run, ["chattr", "-i", self.image])
        lines, _ = self.run_script(["load fw.nb0"])
        self.assertEqual(lines[0]["reason"],
                         "Файл доступен только для чтения. Выберите другой файл.")
        # Loaded before the flag was set, the image is still never touched.
        subprocess.run(["chattr", "-i", self.image], check=True)
        s = Session(self.dir)
        for action in self.patch_actions()[:-1]:
            s.act(action)
        subprocess.run(["chattr", "+i", self.image], check=True)
        out, _ = s.act("patch")
        s.finish()
        self.assert_unchanged(out[0], "файл прошивки доступен только для чтения")

    @linux_only("a read-only bind mount in a mount namespace")
    def test_read_only_current_folder(self):
        if not can_mount_privately():
            missing(self, "needs root and mount namespaces for a bind mount")
        os.mkdir(self.path("ro"))
        for name in ("fwtypes.cfg", "ppsize.cfg"):
            shutil.copy(self.path(name), self.path("ro"))
        script = ("mount --bind ro ro && mount -o remount,ro,bind ro && cd ro && "
                  f"printf '%s\\n' \"$@\" | {SCRIPT}")
        actions = [f"load {self.image}", "select-type 0", "choose-size 1", "tick", "patch"]
        run = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", *actions],
                             cwd=self.dir, capture_output=True, text=True, encoding="utf-8",
                             timeout=60)
        self.assert_unchanged(json_lines(run.stdout)[0],
                              "не удалось создать временный файл $$temp$$.$$$ в папке "
                              f"{self.path('ro')} (диск доступен только для чтения)")

    @linux_only("symbolic links and POSIX mode bits")
    def test_image_link_stays_a_link_and_mode_is_kept(self):
        os.mkdir(self.path("real"))
        os.rename(self.image, self.path("real/fw.nb0"))
        os.chmod(self.path("real/fw.nb0"), 0o640)
        os.symlink("real/fw.nb0", self.image)
        lines, _ = self.run_script(self.patch_actions())
        self.assertEqual(lines[0], DONE)
        self.assertTrue(os.path.islink(self.image))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("real/fw.nb0")).st_mode), 0o640)
        self.assertEqual(self.read("real/fw.nb0"), patched(image_bytes(), 4, 0x1000))

    @windows_only("Wine shows a file without write permission as read-only")
    def test_read_only_image_is_refused_and_never_replaced(self):
        os.chmod(self.image, 0o444)
        lines, _ = self.run_script(["load fw.nb0"])
        self.assertEqual(lines[0]["reason"],
                         "Файл доступен только для чтения. Выберите другой файл.")
        # Marked read-only after Load, the image is still never replaced.
        os.chmod(self.image, 0o644)
        s = Session(self.dir)
        for action in self.patch_actions()[:-1]:
            s.act(action)
        os.chmod(self.image, 0o444)
        out, _ = s.act("patch")
        s.finish()
        self.assert_unchanged(out[0], "файл прошивки доступен только для чтения")

    @linux_only("POSIX ACLs and extended attributes")
    def test_access_rules_and_extended_attributes_are_kept(self):
        # Also through a current folder on another file system, where the
        # copy is staged beside the image.
        if not shutil.which("setfacl"):
            missing(self, "setfacl is not installed")
        for second_fs in (False, True):
            with self.subTest(second_fs=second_fs):
                self.write("fw.nb0", image_bytes())
                os.chmod(self.image, 0o640)
                subprocess.run(["setfacl", "-m", "u:65534:r,g:65534:rw", self.image], check=True)
                os.setxattr(self.image, "user.velmora.note", b"keep me")
                acl = subprocess.run(["getfacl", "-cp", self.image], capture_output=True,
                                     text=True, check=True).stdout
                actions = [f"load {self.image}", "select-type 0", "choose-size 1", "patch"]
                if second_fs:
                    lines, _ = self.patch_from_small_tmpfs("16m", actions)
                else:
                    lines, _ = self.run_script(actions)
                self.assertEqual(lines[0], DONE)
                self.assertEqual(self.read("fw.nb0"), patched(image_bytes(), 4, 0x1000))
                self.assertEqual(subprocess.run(["getfacl", "-cp", self.image],
                                                capture_output=True, text=True).stdout, acl)
                self.assertEqual(os.getxattr(self.image, "user.velmora.note"), b"keep me")
                self.assertEqual(stat.S_IMODE(os.stat(self.image).st_mode), 0o660)
                shutil.rmtree(self.path("small"), ignore_errors=True)

    @linux_only("a private tmpfs in a mount namespace")
    def patch_from_small_tmpfs(self, size, actions):
        """Runs the driver with its current folder on a fresh tmpfs of `size`,
        mounted at ./small in a mount namespace of its own, the image staying
        here. Returns the driver's lines and what the tmpfs holds after it."""
        if not can_mount_privately():
            missing(self, "needs root and mount namespaces for a private tmpfs")
        os.mkdir(self.path("small"))
        script = (f"mount -t tmpfs -o size={size} velmora-test small && "
                  "cp fwtypes.cfg ppsize.cfg small/ && cd small && "
                  f"printf '%s\\n' \"$@\" | {SCRIPT} && ls -A")
        run = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", *actions],
                             cwd=self.dir, capture_output=True, text=True,
                             encoding="utf-8", timeout=120)
        out = run.stdout.splitlines()
        self.assertEqual(run.returncode, 0, run.stderr)
        return json_lines(run.stdout), sorted(l for l in out if not l.startswith("{"))

    def test_full_file_system(self):
        # The copy goes into the current folder, a 256 KiB tmpfs that the
        # 400 KB image cannot fit into.
        self.write("fw.nb0", image_bytes(size=400000))
        lines, listing = self.patch_from_small_tmpfs(
            "256k", [f"load {self.image}", "select-type 0", "choose-size 1", "patch"])
        self.assertEqual(lines[0]["text"],
                         "Размер пула не изменён: ошибка записи временного файла "
                         f"$$temp$$.$$$ (на диске нет места). {UNCHANGED}")
        self.assertEqual(listing, ["fwtypes.cfg", "ppsize.cfg"])
        self.assertEqual(self.read("fw.nb0"), image_bytes(size=400000))

    def test_current_folder_on_another_file_system(self):
        os.chmod(self.image, 0o604)
        lines, listing = self.patch_from_small_tmpfs(
            "16m", [f"load {self.image}", "select-type 0", "choose-size 1", "tick", "patch"])
        self.assertEqual(lines[0], DONE)
        want = patched(image_bytes(), 4, 0x1000)
        self.assertEqual(self.read("fw.nb0"), want)
        self.assertEqual(self.read("fw_nb0.crc"), b"%08X" % crc(want))
        self.assertEqual(stat.S_IMODE(os.stat(self.image).st_mode), 0o604)
        self.assertEqual(listing, ["fwtypes.cfg", "ppsize.cfg"])
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["fw.nb0", "fw_nb0.crc", "fwtypes.cfg", "ppsize.cfg", "small"])


class OnePatchAFolderTest(ScriptTestCase):
    """Two Patches started in one folder, each on its own image: the first is
    slowed down so that the second starts while the first one's copy is
    being written. Each image ends old or with its own new contents, never
    the other's, and only a Patch whose own copy replaced its own image says
    so."""

    @staticmethod
    def busy(folder):
        return (f"Размер пула не изменён: в папке {shown_path(folder)} уже идёт изменение "
                f"прошивки другим запуском Velmora. {UNCHANGED}")
    # 16 writes of 256 KiB, each held back: 1.6 s of copying, 8 s under Wine,
    # whose programs take seconds to start beside the other tests.
    SLOW_SIZE = 4 << 20
    DELAY_US = 500000 if WINDOWS_BUILD else 100000

    def run_pair(self, second_fs, strace_both="", after_exchange=False):
        """Starts Patch A on a.nb0 slowed under strace, waits for its
        temporary file, then runs Patch B on b.nb0 to its end, then waits for
        A. With `second_fs` the current folder is a tmpfs of its own, the
        images staying here. With `after_exchange`, A is held right after its
        exchange instead, and B starts once a.nb0 is the new file. Returns
        A's and B's lines."""
        if not shutil.which("strace"):
            missing(self, "strace is not installed")
        if second_fs and not can_mount_privately():
            missing(self, "needs root and mount namespaces for a private tmpfs")
        self.write("a.nb0", image_bytes(size=self.SLOW_SIZE))
        self.write("b.nb0", image_bytes(size=1 << 20))
        actions = "load {}\nselect-type 0\nchoose-size 1\ntick\npatch\n"
        if after_exchange:
            slow_a = "-e inject=renameat2:delay_exit=1500000"
            wait_for = f'[ "$(stat -c %i {self.path("a.nb0")})" != "$before" ]'
        else:
            slow_a = f"-e inject=pwrite64:delay_enter={self.DELAY_US}"
            # Its copy, under the one temporary name or, where the folder
            # cannot be locked, under a name of its own.
            wait_for = "ls -A | grep -qF '$$temp$$.$$$'"
        work = "small" if second_fs else "."
        driver = shlex.join(COMMAND)
        script = f"""
            set -e
            {'mount -t tmpfs -o size=64m velmora-test small && cp fwtypes.cfg ppsize.cfg small/'
             if second_fs else ''}
            cd {work}
            before=$(stat -c %i {self.path("a.nb0")})
            printf '{actions.format(self.path("a.nb0"))}' | strace -f -qq -o /dev/null \
                {slow_a} {strace_both} {driver} \
                > {self.path("outA")} &
            for i in $(seq 1200); do {wait_for} && break; sleep 0.05; done
            {wait_for} || {{ echo "A made no copy"; exit 1; }}
            printf '{actions.format(self.path("b.nb0"))}' | {
                f'strace -f -qq -o /dev/null {strace_both} ' if strace_both else ''}{driver} \
                > {self.path("outB")}
            kill -0 $! 2>/dev/null || {{ echo "A ended before B did"; exit 1; }}
            wait $!
            ls -A
        """
        if second_fs:
            os.mkdir(self.path("small"))
            command = ["unshare", "-m", "sh", "-c", script]
        else:
            command = ["sh", "-c", script]
        # LeakSanitizer cannot run under ptrace; every other run checks leaks.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                   ":detect_leaks=0")
        run = subprocess.run(command, cwd=self.dir, capture_output=True, text=True,
                             encoding="utf-8", timeout=120, env=env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("$$temp$$.$$$", run.stdout)
        self.assertFalse(os.path.lexists(self.path("$$temp$$.$$$")))
        with open(self.path("outA"), encoding="utf-8") as a, \
                open(self.path("outB"), encoding="utf-8") as b:
            return json_lines(a.read()), json_lines(b.read())

    def check_pair(self, second_fs):
        a, b = self.run_pair(second_fs)
        self.assertEqual(a[0], DONE)
        want_a = patched(image_bytes(size=self.SLOW_SIZE), 4, 0x1000)
        self.assertEqual(self.read("a.nb0"), want_a)
        self.assertEqual(self.read("a_nb0.crc"), b"%08X" % crc(want_a))
        # The current folder, where both make their copies, is named.
        busy = self.busy(self.path("small") if second_fs else self.dir)
        self.assertEqual(b[0], {"box": "error", "caption": "Ошибка", "text": busy})
        self.assertEqual(self.read("b.nb0"), image_bytes(size=1 << 20))
        self.assertFalse(os.path.exists(self.path("b_nb0.crc")))

    def test_second_patch_in_the_same_folder_waits_its_turn(self):
        # Under Wine too: strace slows the Windows program's own writes.
        self.check_pair(second_fs=False)

    @linux_only("strace, and a tmpfs in a mount namespace")
    def test_second_patch_in_the_same_folder_on_another_file_system(self):
        self.check_pair(second_fs=True)

    def check_both_done(self, a, b):
        """Each Patch says it succeeded, and each image is its own new one."""
        self.assertEqual(b[0], DONE)
        self.assertEqual(a[0], DONE)
        want_b = patched(image_bytes(size=1 << 20), 4, 0x1000)
        self.assertEqual(self.read("b.nb0"), want_b)
        self.assertEqual(self.read("b_nb0.crc"), b"%08X" % crc(want_b))
        want_a = patched(image_bytes(size=self.SLOW_SIZE), 4, 0x1000)
        self.assertEqual(self.read("a.nb0"), want_a)
        self.assertEqual(self.read("a_nb0.crc"), b"%08X" % crc(want_a))
        self.assertEqual([n for n in os.listdir(self.dir) if TEMP in n], [])

    @linux_only("strace fails the folder lock as an NFS folder would")
    def test_without_a_lock_each_patch_copies_under_a_name_of_its_own(self):
        # No lock to be had: each Patch makes its copy under a name no other
        # one shares, so B never removes A's copy.
        a, b = self.run_pair(second_fs=False, strace_both="-e inject=flock:error=EBADF")
        self.check_both_done(a, b)

    @linux_only("strace fails the folder lock and holds the exchange back")
    def test_without_a_lock_a_patch_after_anothers_exchange_leaves_its_old_image(self):
        # B starts while the old a.nb0 lies under A's temporary name, right
        # after A's exchange: it neither removes it nor makes its copy there,
        # so A never finds a stranger there to put under a.nb0.
        a, b = self.run_pair(second_fs=False, strace_both="-e inject=flock:error=EBADF",
                             after_exchange=True)
        self.check_both_done(a, b)

    @linux_only("strace fails the folder lock, a tmpfs in a mount namespace")
    def test_without_a_lock_a_staged_copy_is_made_from_its_own_copy(self):
        # No lock to be had, and the current folder on another file system:
        # each stages from the copy it holds open, under names of its own.
        a, b = self.run_pair(second_fs=True, strace_both="-e inject=flock:error=EBADF")
        self.check_both_done(a, b)

@linux_only("pipes and devices are POSIX special files")
class SpecialFileTest(ScriptTestCase):
    """A pipe, a device or a socket is never opened: opening a pipe waits
    for a writer for ever, and opening a device may act on it."""

    REFUSED = "Это не обычный файл, а устройство, канал или сокет. Выберите файл прошивки."

    def test_dialog_refuses_pipes_and_devices(self):
        os.mkfifo(self.path("pipe.nb0"))
        lines, _ = self.run_script(["load pipe.nb0", "load /dev/zero", "load-cancel", "state"])
        self.assertEqual(lines[0]["reason"], self.REFUSED)
        self.assertEqual(lines[1]["reason"], self.REFUSED)
        self.assertEqual(lines[2]["state"]["Edit1"]["text"], "")

    def test_image_turned_into_a_pipe_after_load(self):
        s = Session(self.dir)
        watchdog = threading.Timer(30, s.proc.kill)
        watchdog.start()
        self.addCleanup(watchdog.cancel)
        for action in ("load fw.nb0", "select-type 0", "choose-size 1"):
            s.act(action)
        os.rename(self.image, self.path("away.nb0"))
        os.mkfifo(self.image)
        out, _ = s.act("patch")
        self.assertEqual(out, [{"box": "error", "caption": "Ошибка", "text":
                                "Размер пула не изменён: не удалось открыть прошивку (это не "
                                f"обычный файл). {UNCHANGED}"}])
        out, state = s.act("select-type 0")
        self.assertEqual(out[0]["text"],
                         "Ошибка при чтении прошивки, возможно вы выбрали не тот файл")
        self.assertFalse(state["Button2"]["enabled"])
        s.finish()
        self.assertFalse(os.path.lexists(self.path("$$temp$$.$$$")))


class DeviceNameTest(ScriptTestCase):
    @windows_only("device names in every folder are a Windows rule")
    def test_dialog_refuses_device_names(self):
        lines, _ = self.run_script(["load NUL", "load com1.nb0", "load \\\\.\\NUL"])
        for line in lines[:3]:
            self.assertEqual(line["reason"], SpecialFileTest.REFUSED)


class LongPathTest(ScriptTestCase):
    @linux_only("PATH_MAX is a POSIX limit")
    def test_dialog_says_the_path_is_too_long(self):
        # Made one folder at a time, each relative to the last: no single
        # call may take the whole path.
        name = "d" * 200
        fd = os.open(self.dir, os.O_RDONLY)
        for _ in range(25):
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        os.close(fd)
        deep = os.path.join(self.dir, *[name] * 25)
        lines, _ = self.run_script([f"load {deep}/fw.nb0"])
        self.assertEqual(lines[0]["reason"],
                         "Путь к файлу слишком длинный. Выберите файл в другой папке.")


@linux_only("setpriv and POSIX rights as an unprivileged user")
class UnprivilegedTest(ScriptTestCase):
    """Rights as an ordinary user sees them; root would pass through."""

    def setUp(self):
        if not IS_ROOT or not shutil.which("setpriv"):
            missing(self, "needs root to switch to an unprivileged user")
        super().setUp()
        for name in os.listdir(self.dir):
            os.chown(self.path(name), 65534, 65534)
        os.chown(self.dir, 65534, 65534)
        self.as_nobody = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")

    def test_dialog_refuses_read_only_files_and_folders(self):
        os.chmod(self.image, 0o444)
        lines, _ = self.run_script(["load fw.nb0"], prefix=self.as_nobody)
        self.assertEqual(lines[0]["reason"],
                         "Файл доступен только для чтения. Выберите другой файл.")
        os.chmod(self.image, 0o644)
        os.mkdir(self.path("locked"))
        self.write("locked/fw.nb0", image_bytes())
        os.chown(self.path("locked/fw.nb0"), 65534, 65534)
        os.chmod(self.path("locked"), 0o555)
        lines, _ = self.run_script(["load locked/fw.nb0"], prefix=self.as_nobody)
        self.assertEqual(lines[0]["reason"],
                         "Папка защищена от записи. Выберите файл в другой папке.")

    def test_a_dropped_read_only_file_is_refused(self):
        os.chmod(self.image, 0o444)
        lines, _ = self.run_script(["drop fw.nb0", "state"], prefix=self.as_nobody)
        self.assertEqual(lines[0], {"box": "error", "caption": "Ошибка", "text":
                                    "Файл доступен только для чтения. Выберите другой файл."})
        self.assertEqual(lines[1]["state"]["Edit1"]["text"], "")

    def test_image_made_read_only_after_load_is_never_replaced(self):
        # Renaming over the image needs only the folder's write right, which
        # the user still has: the user's protection of the file itself counts.
        # Root too, whom the system lets write anything (sudo): a mode
        # without any write bit is how a golden image is kept.
        for who, prefix in (("nobody", self.as_nobody), ("root", ())):
            with self.subTest(who):
                os.chmod(self.image, 0o644)
                s = Session(self.dir, prefix=prefix)
                for action in ("load fw.nb0", "select-type 0", "choose-size 1", "tick"):
                    s.act(action)
                os.chmod(self.image, 0o444)
                out, _ = s.act("patch")
                s.finish()
                self.assertEqual(out, [{"box": "error", "caption": "Ошибка", "text":
                                        "Размер пула не изменён: файл прошивки доступен только "
                                        f"для чтения. {UNCHANGED}"}])
                self.assertEqual(self.read("fw.nb0"), image_bytes())
                self.assertFalse(os.path.lexists(self.path("$$temp$$.$$$")))
                self.assertFalse(os.path.exists(self.path("fw_nb0.crc")))

    def test_folder_locked_after_load_leaves_the_image(self):
        os.mkdir(self.path("fw"))
        self.write("fw/fw.nb0", image_bytes())
        os.chown(self.path("fw"), 65534, 65534)
        os.chown(self.path("fw/fw.nb0"), 65534, 65534)
        s = Session(self.dir, prefix=self.as_nobody)
        s.act("load fw/fw.nb0")
        s.act("select-type 0")
        s.act("choose-size 1")
        os.chmod(self.path("fw"), 0o555)
        out, _ = s.act("patch")
        self.assertEqual(out, [{"box": "error", "caption": "Ошибка",
                                "text": "Размер пула не изменён: не удалось заменить "
                                        f"прошивку в папке {self.path('fw')} (нет доступа). "
                                        f"{UNCHANGED}"}])
        self.assertEqual(self.read("fw/fw.nb0"), image_bytes())
        self.assertFalse(os.path.lexists(self.path("$$temp$$.$$$")))
        s.finish()


if __name__ == "__main__":
    unittest.main()
