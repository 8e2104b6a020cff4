"""The controller's command link as the test clients speak it: commands
end in ";\\", replies in "\\"."""

import socket


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)

    def send(self, command):
        self.sock.sendall(command.encode("ascii") + b";\\")

    def read_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise AssertionError("connection closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return bytes(data)

    def read_frame(self):
        data = bytearray()
        while not data.endswith(b"\\"):
            data += self.read_exact(1)
        return bytes(data)

    def ask(self, command):
        self.send(command)
        return self.read_frame()


def check(condition, what):
    if not condition:
        raise AssertionError(what)
