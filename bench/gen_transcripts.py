#!/usr/bin/env python3
"""Writes benchmark transcripts: four shapes at 1, 8 and 32 MiB.

  small    many small user/assistant records with short tool calls
  wide     lines of about 400 KB on average (big tool inputs and results)
  oneline  small records around one 12 MB tool-result line
  skipped  95% of the bytes in record types the reader skips

usage: gen_transcripts.py OUT_DIR [SIZES_MIB...]
"""
import json
import os
import random
import sys

MIB = 1024 * 1024
rng = random.Random(7)
WORDS = ("the build failed because the linker could not find symbol main in "
         "module transcript reader cache thread daemon élan naïve 漢字 résumé").split()


def words(n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def base(kind, i):
    return {"parentUuid": f"p-{i}", "isSidechain": False, "userType": "external",
            "cwd": "/home/vorda/project", "sessionId": "bench-session", "version": "2.1.0",
            "gitBranch": "main", "type": kind, "uuid": f"u-{i}",
            "timestamp": "2026-04-27T10:15:30.123Z"}


def user_text(i, n=30):
    r = base("user", i)
    r["message"] = {"role": "user", "content": words(n)}
    return r


def assistant(i, n=60, tool_input=None):
    r = base("assistant", i)
    content = [{"type": "thinking", "thinking": words(20), "signature": "x" * 200},
               {"type": "text", "text": words(n)}]
    if tool_input is not None:
        content.append({"type": "tool_use", "id": f"t-{i}", "name": "Bash", "input": tool_input})
    r["message"] = {"role": "assistant", "model": "claude", "content": content,
                    "usage": {"input_tokens": 10, "output_tokens": 20}}
    return r


def tool_result(i, text):
    r = base("user", i)
    r["message"] = {"role": "user", "content": [
        {"tool_use_id": f"t-{i}", "type": "tool_result", "content": text, "is_error": False}]}
    return r


def progress(i, n):
    r = base("progress", i)
    r["data"] = {"type": "bash_progress", "output": words(n), "elapsedTimeSeconds": 3}
    return r


def write(path, target, make):
    size = 0
    i = 0
    with open(path, "w", encoding="utf-8") as f:
        while size < target:
            for rec in make(i, target - size):
                line = json.dumps(rec, ensure_ascii=False) + "\n"
                f.write(line)
                size += len(line.encode())
            i += 1


def small(i, left):
    return [user_text(i), assistant(i, tool_input={"command": "ls -la", "description": words(8)}),
            tool_result(i, words(40))]


def wide(i, left):
    body = words(rng.randint(20000, 100000))  # ~150-750 KB
    return [assistant(i, tool_input={"file_path": "/x.py", "content": body}),
            tool_result(i, [{"type": "text", "text": body}])]


def make_oneline(target):
    state = {"big_done": False}

    def gen(i, left):
        if not state["big_done"] and i >= 10:
            state["big_done"] = True
            return [tool_result(i, words(12 * MIB // 6)[: 12 * MIB])]
        return small(i, left)
    return gen


def skipped(i, left):
    recs = [progress(i * 100 + k, 400) for k in range(19)]
    recs.append(user_text(i, 60))
    recs.append(assistant(i, 60))
    return recs


def main():
    out = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [1, 8, 32]
    os.makedirs(out, exist_ok=True)
    for mib in sizes:
        # Stay just under the size cap for the 32 MiB files.
        target = mib * MIB - (MIB + MIB // 2 if mib == 32 else 0)
        for name, gen in (("small", small), ("wide", wide), ("skipped", skipped),
                          ("oneline", make_oneline(target))):
            if name == "oneline" and mib < 16:
                continue  # one 12 MB line needs a larger file around it
            path = os.path.join(out, f"{name}-{mib}.jsonl")
            write(path, target, gen)
            print(path, os.path.getsize(path))


if __name__ == "__main__":
    main()
