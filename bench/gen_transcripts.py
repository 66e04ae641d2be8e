#!/usr/bin/env python3
"""Writes benchmark transcripts: five shapes at 1, 8 and 32 MiB.

  small    many small user/assistant records with short tool calls
  wide     lines of about 400 KB on average (big tool inputs and results)
  oneline  small records around one 12 MB tool-result line
  skipped  95% of the bytes in record types the reader skips
  real     records as assistant CLIs write them: replies split over records
           sharing message.id, thinking with signatures, tool results with
           multi-line output (some arrays with images, some errors) and
           their toolUseResult copies, progress, commands, meta records,
           queued prompts, compactions, pasted screenshots of ~1 MB, and a
           sub-agent's sidechain records (most of the turns, as in the CLI
           versions that write them into the session's file)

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


def real_base(kind, i, sidechain=False, parent="p"):
    r = base(kind, i)
    r["parentUuid"] = parent
    r["isSidechain"] = sidechain
    return r


def split_reply(i, blocks, sidechain=False):
    recs = []
    for k, block in enumerate(blocks):
        r = real_base("assistant", i * 10 + k, sidechain)
        del r["type"]
        r["message"] = {"id": f"msg_{i}_{sidechain}", "type": "message", "role": "assistant",
                        "model": "claude", "content": [block], "stop_reason": None,
                        "usage": {"input_tokens": 4, "cache_creation_input_tokens": 1200,
                                  "cache_read_input_tokens": 90000,
                                  "cache_creation": {"ephemeral_5m_input_tokens": 0,
                                                     "ephemeral_1h_input_tokens": 1200},
                                  "output_tokens": 40, "service_tier": "standard"}}
        r["requestId"] = f"req_{i}"
        r["type"] = "assistant"
        recs.append(r)
    return recs


def real_result(i, tool_id, text, sidechain=False, is_error=False, image=None):
    r = real_base("user", i, sidechain)
    content = text if image is None else [{"type": "text", "text": text},
                                          {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": image}}]
    block = {"tool_use_id": tool_id, "type": "tool_result", "content": content}
    if is_error:
        block["is_error"] = True
    r["message"] = {"role": "user", "content": [block]}
    r["toolUseResult"] = {"type": "text", "file": {"filePath": "/x.py", "content": text, "numLines": 40}}
    return r


def lines_of(n, width=12):
    return "\n".join(f"{k + 1:>6}\u2192" + words(width) for k in range(n))


def real(i, left):
    recs = []
    u = real_base("user", i)
    u["message"] = {"role": "user", "content": words(25)}
    if i % 40 == 7:
        shot = "iVBORw0KGgo" + "A" * (1024 * 1024)
        u["message"]["content"] = [{"type": "text", "text": words(12) + " [Image #1]"},
                                   {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": shot}}]
    recs.append(u)
    if i % 9 == 3:
        recs.append(real_base("user", i) | {"isMeta": True, "message": {"role": "user", "content": "Caveat: " + words(20)}})
        recs.append(real_base("user", i) | {"message": {"role": "user", "content": "<command-name>/model</command-name>\n<command-message>model</command-message>\n<command-args>opus</command-args>"}})
        recs.append(real_base("user", i) | {"message": {"role": "user", "content": "<local-command-stdout>Set model to opus</local-command-stdout>"}})
    for step in range(3):
        tid = f"toolu_{i}_{step}"
        recs += split_reply(i * 3 + step, [
            {"type": "thinking", "thinking": words(40), "signature": "E" + "x" * 600},
            {"type": "text", "text": words(30)},
            {"type": "tool_use", "id": tid, "name": "Read", "input": {"file_path": "/home/vorda/project/x.py"}}])
        recs.append(real_base("progress", i) | {"data": {"type": "bash_progress", "output": words(20)}})
        recs.append(real_result(i * 3 + step, tid, lines_of(40), is_error=(step == 2 and i % 5 == 0),
                                image=("QUFB" * 2000 if step == 1 and i % 6 == 0 else None)))
    if i % 5 == 1:
        # A sub-agent, its records in this file.
        tid = f"toolu_task_{i}"
        prompt = "Find " + words(30)
        recs += split_reply(i * 3 + 100000, [{"type": "tool_use", "id": tid, "name": "Task",
                                              "input": {"description": "find", "prompt": prompt, "subagent_type": "general-purpose"}}])
        root = real_base("user", i, True, None)
        root["message"] = {"role": "user", "content": prompt}
        recs.append(root)
        for k in range(8):
            stid = f"toolu_side_{i}_{k}"
            recs += split_reply(i * 100 + k + 200000, [{"type": "text", "text": words(20)},
                                                       {"type": "tool_use", "id": stid, "name": "Grep", "input": {"pattern": words(2)}}],
                                sidechain=True)
            recs.append(real_result(i, stid, lines_of(25), sidechain=True))
        recs.append(real_result(i, tid, lines_of(10)) | {"toolUseResult": {"status": "completed", "totalDurationMs": 4000}})
    if i % 11 == 4:
        recs.append({"type": "queue-operation", "operation": "enqueue", "timestamp": "2026-04-27T10:15:30.123Z",
                     "content": words(10), "sessionId": "bench-session"})
        recs.append(real_base("user", i) | {"message": {"role": "user", "content": [{"type": "text", "text": "[Request interrupted by user]"}]}})
    if i % 50 == 49:
        recs.append(real_base("system", i) | {"subtype": "compact_boundary", "content": "Conversation compacted",
                                              "compactMetadata": {"trigger": "auto", "preTokens": 150000}})
        recs.append(real_base("user", i) | {"isCompactSummary": True, "message": {"role": "user", "content": words(400)}})
    recs += split_reply(i * 3 + 300000, [{"type": "text", "text": words(80)}])
    recs.append(real_base("system", i) | {"subtype": "turn_duration", "durationMs": 5000})
    return recs


def main():
    out = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [1, 8, 32]
    os.makedirs(out, exist_ok=True)
    for mib in sizes:
        # Stay just under the size cap for the 32 MiB files.
        target = mib * MIB - (MIB + MIB // 2 if mib == 32 else 0)
        for name, gen in (("small", small), ("wide", wide), ("skipped", skipped),
                          ("real", real), ("oneline", make_oneline(target))):
            if name == "oneline" and mib < 16:
                continue  # one 12 MB line needs a larger file around it
            path = os.path.join(out, f"{name}-{mib}.jsonl")
            write(path, target, gen)
            print(path, os.path.getsize(path))


if __name__ == "__main__":
    main()
