#!/usr/bin/env python3
"""Writes the seeds of fuzz_ring (corpus_ring/): scripts in the target's own
encoding. An op byte b: b % 6 == 0 appends the next b // 6 bytes; 1 appends
(b // 6 + 1) x 16384 copies of the next byte; 2 appends the next b // 6 bytes
on the input side (lines longer than the ring's limit are refused); 3 takes as
many bytes as the next byte says; 4 takes up to the fixed storage; 5 drops the
incomplete tail."""
import os


def chunks(op: int, data: bytes) -> bytes:
    out = b""
    while data:
        chunk, data = data[:42], data[42:]
        out += bytes([len(chunk) * 6 + op]) + chunk
    return out


def literal(data: bytes) -> bytes:
    return chunks(0, data)


def lines(data: bytes) -> bytes:
    return chunks(2, data)


def run(blocks: int, value: int) -> bytes:
    return bytes([(blocks - 1) * 6 + 1, value])


def take(count: int) -> bytes:
    return bytes([3, count])


TAKE_ALL = bytes([4])
DROP_TAIL = bytes([5])

SEEDS = {
    "two_lines": literal(b"*IDN?\nSYST:ERR?\n") + take(3) + TAKE_ALL + TAKE_ALL,
    "block_with_lf": literal(b"DATA #15a\nb\ncd;X\n") + TAKE_ALL,
    "nine_digit_block": literal(b"X #9000000004ab\ncd\nY\n") + TAKE_ALL + TAKE_ALL,
    # Grows past the fixed storage, then shrinks back once taken.
    "grow_and_shrink": run(12, ord("a")) + literal(b"\nmore\n") + TAKE_ALL + TAKE_ALL + TAKE_ALL,
    "wrap_around": run(8, ord("x")) + literal(b"\n") + TAKE_ALL + run(6, ord("y"))
    + literal(b"#14\n\n\n\n\n") + take(200) + TAKE_ALL + TAKE_ALL,
    # To the 16 MiB limit and past it.
    "to_the_limit": run(42, ord("z")) * 25 + literal(b"\n") + TAKE_ALL,
    "input_side_lines": lines(b"*IDN?\n:DATA #15ab\ncd\npartial") + DROP_TAIL + TAKE_ALL + TAKE_ALL,
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus_ring")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
