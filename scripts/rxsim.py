"""rxsim as a child process on a free port of 127.0.0.1, for tests and scripts.

    with Rxsim("build/bin/rxsim", scenario={"scatter": False}) as sim:
        resource = f"TCPIP::127.0.0.1::{sim.port}::SOCKET::NFM"

A scenario given as a dictionary is written to a temporary JSON file first.
The process is ended (SIGTERM, then SIGKILL after 5 s) when the block ends.
"""
import json
import os
import re
import subprocess
import tempfile

LISTENING = re.compile(r"rxsim listening on [^:]+:(\d+)")


class Rxsim:
    def __init__(self, program, scenario=None, extra_args=()):
        self.program = program
        self.scenario = scenario
        self.extra_args = list(extra_args)
        self.port = None
        self._process = None
        self._folder = None

    def __enter__(self):
        args = [self.program, "--bind", "127.0.0.1", "--port", "0"] + self.extra_args
        if isinstance(self.scenario, dict):
            self._folder = tempfile.TemporaryDirectory(prefix="rxsim-")
            path = os.path.join(self._folder.name, "scenario.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(self.scenario, f)
            args += ["--scenario", path]
        elif self.scenario:
            args += ["--scenario", self.scenario]
        self._process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        # The first line names the port; a process that cannot start ends
        # instead, which ends the line too.
        line = self._process.stdout.readline()
        match = LISTENING.match(line)
        if not match:
            self.__exit__(None, None, None)
            raise RuntimeError(f"rxsim did not start: {line.strip() or 'no output'}")
        self.port = int(match.group(1))
        return self

    def __exit__(self, *exc):
        if self._process:
            self._process.terminate()
            try:
                self._process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process.stdout.close()
            self._process = None
        if self._folder:
            self._folder.cleanup()
            self._folder = None
        return False
