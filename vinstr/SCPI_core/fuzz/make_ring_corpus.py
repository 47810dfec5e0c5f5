#!/usr/bin/env python3
"""Writes the seeds of fuzz_ring (corpus_ring/): scripts in the target's own
encoding. An op byte b: b % 4 == 0 appends the next b // 4 bytes; 1 appends
(b // 4 + 1) x 4096 copies of the next byte; 2 takes as many bytes as the next
byte says; 3 takes up to a whole ring."""
import os


def literal(data: bytes) -> bytes:
    out = b""
    while data:
        chunk, data = data[:63], data[63:]
        out += bytes([len(chunk) * 4]) + chunk
    return out


def run(blocks: int, value: int) -> bytes:
    return bytes([(blocks - 1) * 4 + 1, value])


def take(count: int) -> bytes:
    return bytes([2, count])


TAKE_ALL = bytes([3])

SEEDS = {
    "two_lines": literal(b"*IDN?\nSYST:ERR?\n") + take(3) + TAKE_ALL + TAKE_ALL,
    "block_with_lf": literal(b"DATA #15a\nb\ncd;X\n") + TAKE_ALL,
    "nine_digit_block": literal(b"X #9000000004ab\ncd\nY\n") + TAKE_ALL + TAKE_ALL,
    "fill_to_capacity": run(39, ord("a")) + run(1, ord("\n")) + literal(b"more\n") + TAKE_ALL + TAKE_ALL,
    "wrap_around": run(31, ord("x")) + literal(b"\n") + TAKE_ALL + run(21, ord("y"))
    + literal(b"#14\n\n\n\n\n") + take(200) + TAKE_ALL + TAKE_ALL,
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus_ring")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
