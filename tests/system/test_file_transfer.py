"""The transfers the platform server asks for, under Wine: the simulator pushes a download (142)
or an upload (143) naming agentd.exe as the host agent; the client asks the user for the local
side (the system's folder browser, or its own chooser), moves the files through AgentLink,
shows the outcome and reports an upload's result (155). Directly, and through the gateway's
relay to the agent. Files are checked from Linux through drive Z:."""
import os
import pathlib
import shutil
import sys
import time

import pytest

from client_logon import BROWSER_TITLE, ClientFolder, client_in_copy, prepare_logon, reg_set
from conftest import TIMEOUT, winpath
from test_agent_files import Agent

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
CHOOSER_TITLE = "Choose a File or Folder"
FOLDER_BROWSER = ["--class", "#32770", "--title", "Browse for Folder"]
PATH_BOX, OK = "1005", "1"
T_MS = str(TIMEOUT * 1000)


class Client(ClientFolder):
    def start(self, port, mode=0):
        prepare_logon(self.folder, port, user="alice", password=PASSWORD, mode=mode,
                      zn_client={"HeartbeatInterval": 300})
        self.proc = self.programs.start(self.folder / "client.exe", cwd=self.folder)

    def outcome(self):
        """The text of the outcome box over the browser, closed with OK."""
        out = self.driver("msgbox", "--owner-title", BROWSER_TITLE, "--timeout", T_MS,
                          "--press", "OK")
        return out.stdout.strip()


@pytest.fixture
def client(dist, workdir, programs, driver):
    yield from client_in_copy(Client, dist, workdir, programs, driver)


@pytest.fixture
def agent(dist, workdir, programs):
    a = Agent(dist, workdir, programs)
    yield a
    a.close()


def serve(**settings):
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, **settings)
    return sim.PlatformServer(script)


def task(task_id, port, path):
    w = sim.Writer()
    sim.enc_file_task(w, task_id, "127.0.0.1", int(port), path)
    return w.value()


def remote_tree(root):
    (root / "tree" / "sub").mkdir(parents=True)
    (root / "report.txt").write_bytes(b"quarterly figures\r\n")
    (root / "tree" / "a.txt").write_bytes(b"a" * 3000)
    (root / "tree" / "sub" / "b.bin").write_bytes(os.urandom(70000))


def logged_on(client):
    client.wait_log("CZNBrowser::logon_completed")


def linux_path(path):
    """A path on drive C: or Z: as Linux sees it."""
    drive, rest = path[0].upper(), path[3:].replace("\\", "/")
    if drive == "Z":
        return pathlib.Path("/" + rest)
    return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / rest


def choose_download_folder(client, count):
    """Confirms the folder browser's selection; returns the folder chosen (from the client's
    log), as Linux sees it. The browser is asked to open at the folder saved to last; Wine
    opens it at the desktop whatever it is asked."""
    client.driver("click", *FOLDER_BROWSER, "--id", OK, "--timeout", T_MS)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        lines = [l for l in client.log().splitlines() if "|folder browser|" in l]
        if len(lines) >= count:
            chosen = lines[count - 1].split("|chosen:")[1].strip()
            assert chosen.endswith("\\")
            return linux_path(chosen)
        time.sleep(0.1)
    raise AssertionError("no folder chosen")


@pytest.fixture
def chosen():
    """Folders the tests' downloads went to, emptied of what they put there afterwards."""
    made = []
    yield made
    for path in made:
        if path.is_dir():
            shutil.rmtree(path, ignore_errors=True)
        elif path.exists():
            path.unlink()


def test_download_of_a_file_and_of_a_folder_tree(client, agent, workdir, chosen):
    remote = workdir / "remote"
    remote_tree(remote)
    reg_set("TransferFolder", winpath(workdir))
    with serve() as server:
        client.start(server.port)
        logged_on(client)
        server.send(sim.CMD_DOWNLOAD_FILE, task(7, agent.port, winpath(remote / "report.txt")))
        local = choose_download_folder(client, 1)
        chosen += [local / "report.txt", local / "tree"]
        assert client.outcome() == "The download is complete."
        assert (local / "report.txt").read_bytes() == (remote / "report.txt").read_bytes()
        assert f"|from:{winpath(workdir)}|" in client.log()  # the folder saved to last

        # a path ending in "\" is a tree: it lands in a new subfolder named after its last folder
        server.send(sim.CMD_DOWNLOAD_FILE, task(8, agent.port, winpath(remote / "tree") + "\\"))
        local = choose_download_folder(client, 2)
        assert client.outcome() == "The download is complete."
        assert (local / "tree" / "a.txt").read_bytes() == (remote / "tree" / "a.txt").read_bytes()
        assert ((local / "tree" / "sub" / "b.bin").read_bytes() ==
                (remote / "tree" / "sub" / "b.bin").read_bytes())

        # a download that fails says so; nothing goes to the server for downloads
        server.send(sim.CMD_DOWNLOAD_FILE, task(9, agent.port, winpath(remote / "missing.txt")))
        choose_download_folder(client, 3)
        assert client.outcome() == "The download failed."
        assert not [p for p in server.packets if p.command == sim.CMD_UPLOAD_RESULT]
        server.assert_clean()


def test_download_whose_path_would_leave_the_chosen_folder_is_refused(client, agent, workdir):
    """The server names the remote path, and its last name becomes the local one: a last
    folder ".." would put the tree beside the chosen folder. The client refuses it before it
    asks for a folder, says the download failed, and writes nothing."""
    remote = workdir / "remote"
    remote_tree(remote)
    # earlier tests of this session may have left their own copies: only new ones count
    users = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "users"

    def copies():
        found = [*users.rglob("report.txt"), *users.rglob("a.txt")]
        return {f: f.stat().st_mtime_ns for f in found}

    before = copies()
    with serve() as server:
        client.start(server.port)
        logged_on(client)
        server.send(sim.CMD_DOWNLOAD_FILE, task(4, agent.port, winpath(remote / "tree") + "\\..\\"))
        assert client.outcome() == "The download failed."
        client.wait_log("file transfer|task:4|download refused")
        assert "|folder browser|" not in client.log()
        assert "task:4|download|result" not in client.log()  # the agent was never asked
    # the tree's parent holds report.txt: no new copy of it anywhere in the user's folders
    assert copies() == before


def test_cancelled_folder_choice_ends_the_download_without_a_word(client, agent, workdir):
    remote = workdir / "remote"
    remote_tree(remote)
    with serve() as server:
        client.start(server.port)
        logged_on(client)
        server.send(sim.CMD_DOWNLOAD_FILE, task(3, agent.port, winpath(remote / "report.txt")))
        client.driver("click", *FOLDER_BROWSER, "--id", "2", "--timeout", T_MS)  # Cancel
        client.wait_log("file transfer|task:3|nothing chosen")
        assert "|chosen:\n" in client.log().replace("\r\n", "\n")  # the browser gave none
        assert "task:3|download" not in client.log()


def test_upload_of_a_file_reports_its_result(client, agent, workdir):
    mine, drop = workdir / "mine", workdir / "drop"
    mine.mkdir()
    drop.mkdir()
    (mine / "notes.txt").write_bytes(b"for the server\r\n")
    (mine / "pack").mkdir()
    (mine / "pack" / "one.txt").write_bytes(b"1")
    with serve() as server:
        client.start(server.port)
        logged_on(client)
        server.send(sim.CMD_UPLOAD_FILE, task(21, agent.port, winpath(drop) + "\\"))
        chooser = ["--title", CHOOSER_TITLE, "--class", "#32770", "--timeout", T_MS]
        client.driver("settext", *chooser, "--id", PATH_BOX, "--text", winpath(mine / "notes.txt"))
        client.driver("click", *chooser, "--id", OK)
        assert client.outcome() == "The upload is complete."
        result = server.wait_for(sim.CMD_UPLOAD_RESULT, timeout=TIMEOUT)
        assert result.fields == {"first": 21, "second": 1}
        assert result.session == server.session
        assert (drop / "notes.txt").read_bytes() == b"for the server\r\n"

        # a typed folder path without "\" is taken as a folder and goes over whole
        server.send(sim.CMD_UPLOAD_FILE, task(22, agent.port, winpath(drop) + "\\"))
        client.driver("settext", *chooser, "--id", PATH_BOX, "--text", winpath(mine / "pack"))
        client.driver("click", *chooser, "--id", OK)
        assert client.outcome() == "The upload is complete."
        result = server.wait_for(sim.CMD_UPLOAD_RESULT, timeout=TIMEOUT, count=2)
        assert result.fields == {"first": 22, "second": 1}
        assert (drop / "pack" / "one.txt").read_bytes() == b"1"

        # a path that names nothing is no choice: the user is told, the server hears nothing
        server.send(sim.CMD_UPLOAD_FILE, task(23, agent.port, winpath(drop) + "\\"))
        client.driver("settext", *chooser, "--id", PATH_BOX, "--text", winpath(mine / "none.txt"))
        client.driver("click", *chooser, "--id", OK)
        assert client.outcome() == "No file or folder was chosen."
        client.wait_log("file transfer|task:23|nothing chosen")

        # Cancel closes the chooser: no choice, no word, the server hears nothing
        server.send(sim.CMD_UPLOAD_FILE, task(24, agent.port, winpath(drop) + "\\"))
        client.driver("click", *chooser, "--id", "2")
        client.driver("closed", *chooser)
        client.wait_log("file transfer|task:24|nothing chosen")
        assert [p.fields["first"] for p in server.packets if p.command == sim.CMD_UPLOAD_RESULT] == [21, 22]
        server.assert_clean()


@pytest.mark.parametrize("answers", [[b"0000"], [b"-001"]])
def test_download_through_the_gateways_relay(client, agent, workdir, answers, chosen):
    remote = workdir / "remote"
    remote_tree(remote)
    with serve(relay_answers=answers) as server, sim.GatewayFront(server) as gw:
        client.start(gw.port, mode=1)
        logged_on(client)
        server.send(sim.CMD_DOWNLOAD_FILE, task(5, agent.port, winpath(remote / "report.txt")))
        server.wait_until(lambda: server.relays, timeout=TIMEOUT)
        assert server.relays == [("127.0.0.1", int(agent.port))]
        if answers == [b"0000"]:
            local = choose_download_folder(client, 1)
            chosen.append(local / "report.txt")
            assert client.outcome() == "The download is complete."
            assert (local / "report.txt").read_bytes() == (remote / "report.txt").read_bytes()
        else:
            # a refusal ends the transfer silently: no folder is asked for
            client.wait_log("file transfer|task:5|no relay to the agent")
            assert "|folder browser|" not in client.log()
            # and the browser does not stay above the user's windows (a print job's status
            # window may have put it there; under Wine the browser's top-most state does not
            # show in its extended style, so the client's word is what the test can see)
            client.wait_log("the gateway has not opened the relay|answer:-1|the browser is no longer top-most")
        server.assert_clean()


def test_cancel_stops_a_long_download_and_removes_the_partial_file(client, agent, workdir,
                                                                  chosen):
    remote = workdir / "remote"
    remote.mkdir()
    with open(remote / "big.bin", "wb") as f:   # sparse: cheap to make, slow to move
        f.truncate(2 << 30)
    with serve() as server:
        client.start(server.port)
        logged_on(client)
        server.send(sim.CMD_DOWNLOAD_FILE, task(11, agent.port, winpath(remote / "big.bin")))
        local = choose_download_folder(client, 1)
        chosen.append(local / "big.bin")
        progress = ["--title", "File Transfer", "--class", "#32770", "--timeout", T_MS]
        client.driver("click", *progress, "--id", "2")  # its Cancel, once it shows
        client.wait_log("file transfer|task:11|download|result:0")
        assert "|cancelled" in client.log()
        assert not (local / "big.bin").exists()
