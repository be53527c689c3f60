"""File transfers through AgentLink.dll against agentd.exe, both from dist/, checked from Linux.

agentcli.exe (a ZAgent on the command line) plays the caller. Both programs run under Wine and
see the Linux folders of the test through drive Z:; the files are read back here with Python.
"""
import itertools
import os
import pathlib
import time

import pytest

from conftest import TIMEOUT, run_wine, winpath


class Agent:
    """agentd.exe on 127.0.0.1 (port chosen by the system), stopped through its named event."""

    started = itertools.count()

    def __init__(self, dist, workdir, programs):
        self.dist = dist
        self.stop_event = f"zn-agentd-stop-{os.getpid()}-{next(Agent.started)}"
        port_file = workdir / "agentd.port"
        self.proc = programs.start(dist / "agentd.exe", "--port", "0", "--port-file",
                                   winpath(port_file), "--stop-event", self.stop_event)
        # agentd writes the port file (by renaming a complete one) once it listens
        deadline = time.monotonic() + TIMEOUT
        while not port_file.exists():
            assert self.proc.proc.poll() is None, "agentd ended"
            assert time.monotonic() < deadline, "agentd did not start listening"
            time.sleep(0.05)
        self.port = port_file.read_text().strip()

    def cli(self, *args, check=True):
        return run_wine(self.dist / "agentcli.exe", *args, check=check)

    def call(self, *args, check=True):
        """One ZAgent operation over this agent; returns (result, code, lines before it)."""
        out = self.cli("127.0.0.1", self.port, *args, check=False)
        lines = out.stdout.strip().split("\n")
        last = dict(kv.split("=") for kv in lines[-1].split())
        if check:
            assert last["result"] == "1", out.stdout + out.stderr
        return int(last["result"]), int(last["code"]), lines[:-1]

    def close(self):
        self.cli("set-event", self.stop_event)
        assert self.proc.wait() == 0


@pytest.fixture
def agent(dist, workdir, programs):
    a = Agent(dist, workdir, programs)
    yield a
    a.close()


def make_tree(root):
    (root / "sub" / "deeper").mkdir(parents=True)
    (root / "empty.txt").write_bytes(b"")
    (root / "k1025.bin").write_bytes(bytes(range(256)) * 4 + b"x")
    (root / "sub" / "big.bin").write_bytes(os.urandom(600_000))
    (root / "sub" / "deeper" / "note.txt").write_bytes(b"deep")


def tree(root):
    """{relative path: content or None for a directory}."""
    return {str(p.relative_to(root)): (None if p.is_dir() else p.read_bytes())
            for p in sorted(pathlib.Path(root).rglob("*"))}


def test_upload_writes_the_tree_on_the_agent_host(agent, workdir):
    src = workdir / "src"
    make_tree(src)
    agent.call("upload", winpath(src), winpath(workdir / "remote" / "src") + "\\", "1")
    assert tree(workdir / "remote" / "src") == tree(src)


def test_upload_without_recursion_keeps_only_the_top_files(agent, workdir):
    src = workdir / "src"
    make_tree(src)
    agent.call("upload", winpath(src), winpath(workdir / "remote"), "0")
    assert tree(workdir / "remote") == {k: v for k, v in tree(src).items()
                                        if not k.startswith("sub")}


def test_download_brings_the_agents_tree_here(agent, workdir):
    src = workdir / "onagent"
    make_tree(src)
    agent.call("copy", winpath(src), winpath(workdir / "here" / "onagent") + "\\", "0", "1")
    assert tree(workdir / "here" / "onagent") == tree(src)


def test_copy_on_the_agent_host(agent, workdir):
    src = workdir / "onagent"
    make_tree(src)
    agent.call("copy", winpath(src), winpath(workdir / "copied"), "1", "1")
    assert tree(workdir / "copied") == tree(src)


def test_upload_to_a_name_the_agent_refuses_fails_and_writes_nothing(agent, workdir):
    (workdir / "a.txt").write_bytes(b"a")
    result, code, _ = agent.call("upload", winpath(workdir / "a.txt"),
                                 winpath(workdir) + "\\x\\..\\b.txt", "0", check=False)
    assert (result, code) == (0, 123)  # ERROR_INVALID_NAME from the agent's end record
    assert not (workdir / "b.txt").exists() and not (workdir / "x").exists()


def test_listing_and_existence_over_the_agent(agent, workdir):
    folder = workdir / "list"
    (folder / "C").mkdir(parents=True)
    for name in ["b.txt", "A.txt"]:
        (folder / name).write_bytes(b"")
    _, _, lines = agent.call("list", winpath(folder) + "\\*")
    assert lines == ["A.txt\t0", "b.txt\t0", "C\t1"]
    _, _, lines = agent.call("exist", winpath(folder), winpath(folder / "A.txt"),
                             winpath(folder / "missing"))
    assert lines == ["1\t1", "1\t0", "0\t0"]
    _, _, lines = agent.call("imagedir")
    assert lines == [winpath(agent.dist) + "\\"]
