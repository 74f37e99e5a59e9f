#!/usr/bin/env bash
# Export jobs and camera-side deletion end to end: the real router in
# kova-invoke against camera-sim. Start, progress, a same-name question
# answered, cancel, retry, resume after a dropped connection, discard; a
# deletion with every outcome a run can give. Faults: an endless body, the
# same name from two camera folders of one job, a deletion right after a
# discard, paths with a NUL byte, a camera silent during the space precheck.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$invoke" "$sim" python3

# The card: plain files under sd/DCIM/100CANON, one of them protected, and
# one name again under 101CANON.
card="$work/card" dir="$card/sd/DCIM/100CANON"
mkdir -p "$dir" "$card/sd/DCIM/101CANON"
make_file() { head -c "$2" /dev/urandom >"$dir/$1"; }
make_file A.JPG 3000000
make_file B.JPG 120000
make_file C.JPG 80000
make_file BIG.JPG 8000000
make_file BUSY.JPG 50000
make_file DROP.JPG 400000
make_file AFTER.JPG 60000
for n in D1 D2 D3 D4 D5 D6 D7 D8 PROT BUSYDEL DROPDEL SLOWDEL ENDLESS SILENT1 SILENT2 SILENT3; do make_file "$n.JPG" 1000; done
make_file TWICE.JPG 70000
make_file STALL.JPG 2000000
head -c 50000 /dev/urandom >"$card/sd/DCIM/101CANON/TWICE.JPG"
cat >"$card/.camera-sim.json" <<'EOF'
{"files":{"sd/DCIM/100CANON/PROT.JPG":{"protected":true}}}
EOF
# The faults: a stalled download to cancel, a busy camera for a retry, a
# connection dropped mid-file for a resume, deletions that meet a busy
# camera, a dropped connection and a slow answer, a body that never ends, a
# slow answer about a file whose job is discarded meanwhile (the space check
# passes first), a camera that never gives sizes.
cat >"$work/faults.json" <<'EOF'
{"rules": [
  {"method":"GET","path":"*/ENDLESS.JPG","action":"endless","count":-1},
  {"method":"GET","path":"*/STALL.JPG?kind=info","action":"stall_head","ms":2000,"after":1,"count":1},
  {"method":"GET","path":"*/SILENT*.JPG?kind=info","action":"stall_head","ms":30000,"count":-1},
  {"method":"GET","path":"*/BIG.JPG","action":"stall_body","after_bytes":1000000,"ms":3000,"count":1},
  {"method":"GET","path":"*/BUSY.JPG?kind=info","action":"busy","count":4},
  {"method":"GET","path":"*/DROP.JPG","action":"close_body","after_bytes":100000,"count":1},
  {"method":"DELETE","path":"*/BUSYDEL.JPG","action":"busy","count":-1},
  {"method":"DELETE","path":"*/DROPDEL.JPG","action":"close","count":-1},
  {"method":"DELETE","path":"*/SLOWDEL.JPG","action":"stall_head","ms":2000,"count":-1}
]}
EOF

start_camera_sim --card "$card" --port 0 --faults "$work/faults.json"
url="$sim_url"
[[ "$url" == http://127.0.0.1:* ]] || fail "camera-sim did not start"

# The program's log goes below the work folder (and is checked there).
export XDG_STATE_HOME="$work/state"
export KOVA_CAMERA_URL="$url"
cat >"$work/drive.py" <<'PY'
import os, re, sys, time
from kova_invoke import Checks, Invoker, value

invoke, work, card_dir = sys.argv[1:4]
out = os.path.join(work, "out")
cam_in = lambda folder, name: f"/ccapi/ver120/contents/sd/{folder}/{name}"
cam = lambda name: cam_in("100CANON", name)
checks = Checks(show_passed=True)
check, eq = checks.check, checks.eq

stderr_file = os.path.join(work, "invoke.err")
inv = Invoker(invoke, stderr_file)

# Every command goes out without kova-invoke waiting for its reply, so that a
# call can be made while another one is pending.
def send(cmd, args=None):
    return inv.send(cmd, args, wait=False)

def reply(n):
    return value(inv.reply(n))

def call(cmd, args=None):
    return reply(send(cmd, args))

messages, event = inv.messages, inv.event

def job_of(v):
    return v.get("jobId") if isinstance(v, dict) else None

def results(n):
    return ",".join(f'{os.path.basename(m["data"]["result"]["path"])}:{m["data"]["result"]["outcome"]}' +
                    (f'/{m["data"]["result"]["failureReason"]}' if m["data"]["result"].get("failureReason") else "")
                    for m in messages(n) if m.get("event") == "fileDone")

def deletions(n):
    return ",".join(f'{m["data"]["done"]} {os.path.basename(m["data"]["path"])}:{m["data"]["outcome"]}'
                    for m in messages(n) if m.get("event") == "fileDone")

def read(path):
    with open(path, "rb") as f:
        return f.read()

def same(name):
    return os.path.exists(os.path.join(out, name)) and read(os.path.join(card_dir, name)) == read(os.path.join(out, name))

def names_in(folder):
    return sorted(os.listdir(folder)) if os.path.exists(folder) else []

def in_out():
    return names_in(out)

def export_args(names, target=out, more=None):
    return {"request": {"target": {"kind": "path", "path": target},
                        "paths": [n if n.startswith("/") else cam(n) for n in names], **(more or {})},
            "onEvent": "$channel"}

def main():
    cams = call("discover_cameras", {})
    udn = cams[0].get("udn") if isinstance(cams, list) and cams and cams[0] else None
    status = call("connect_camera", {"udn": udn} if udn is not None else {})
    check("connect to camera-sim", isinstance(status, dict) and not status.get("error") and not status.get("rejected"),
          status)

    # Start: progress messages, a same-name question answered with overwrite.
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "C.JPG"), "w") as f:
        f.write("an older C")
    n = send("start_export", export_args(["A.JPG", "B.JPG", "C.JPG"]))
    job = job_of(reply(n))
    check("start_export replies a job id", isinstance(job, str) and re.fullmatch(r"job-\d+-\d+", job), job)
    conflict = event(n, "conflict")
    eq("the conflict names the file and the existing one", conflict["data"],
       {"jobId": job, "cameraFileName": "C.JPG", "targetPath": os.path.join(out, "C.JPG")})
    eq("resolve_conflict overwrite",
       call("resolve_conflict", {"jobId": job, "decision": "overwrite", "applyToAll": False}), None)
    eq("a second answer finds no question",
       call("resolve_conflict", {"jobId": job, "decision": "skip", "applyToAll": False}),
       {"error": {"kind": "NoPendingConflict", "message": "该任务当前没有等待处理的同名冲突"}})
    fin = event(n, "finished")
    eq("the round completes", [fin["data"]["state"], fin["data"]["summary"], fin["data"]["job"]["phase"]],
       ["Completed", {"succeeded": 3, "failed": 0, "skipped": 0, "cancelled": 0}, "Settled"])
    check("progress messages were sent",
          any(m.get("event") == "progress" and m["data"].get("currentFile") == cam("A.JPG") for m in messages(n)))
    kinds = [m.get("event") for m in messages(n) if m.get("event") != "progress"]
    eq("message order", [e for i, e in enumerate(kinds) if i == 0 or e != kinds[i - 1]],
       ["started", "fileDone", "conflict", "fileDone", "finished"])
    check("exported files are byte for byte the camera's", all(same(x) for x in ["A.JPG", "B.JPG", "C.JPG"]))
    eq("get_export_results", [[r["outcome"], r["verified"]] for r in call("get_export_results", {"jobId": job})],
       [["Succeeded", True], ["Succeeded", True], ["Succeeded", True]])
    eq("cancel after the end", call("cancel_export", {"jobId": job}),
       {"error": {"kind": "UnknownJob", "message": "任务不存在或已结束"}})

    # Cancel while a download stalls: nothing new stands in the folder.
    n = send("start_export", export_args(["BIG.JPG", "AFTER.JPG"]))
    big_job = job_of(reply(n))
    event(n, "progress")
    eq("cancel_export", call("cancel_export", {"jobId": big_job}), None)
    fin = event(n, "finished")
    eq("the cancelled round", [fin["data"]["state"], results(n)], ["Cancelled", "BIG.JPG:Cancelled,AFTER.JPG:Cancelled"])
    eq("no partial or new file after the cancel", in_out(), ["A.JPG", "B.JPG", "C.JPG"])
    eq("a cancelled job is not resumed", call("resume_job", {"jobId": big_job, "onEvent": "$channel"}),
       {"error": {"kind": "NothingSelected", "message": "没有要重试的文件"}})

    # Retry: a busy camera fails a file; the retry round gets it.
    n = send("start_export", export_args(["BUSY.JPG"]))
    busy_job = job_of(reply(n))
    event(n, "finished")
    eq("a busy camera fails the file", results(n), "BUSY.JPG:Failed/DeviceBusy")
    eq("busy is not resumed", call("resume_job", {"jobId": busy_job, "onEvent": "$channel"}),
       {"error": {"kind": "NothingSelected", "message": "没有要重试的文件"}})
    n = send("retry_job", {"jobId": busy_job, "onEvent": "$channel"})
    eq("retry_job keeps the job id", reply(n), {"jobId": busy_job})
    fin = event(n, "finished")
    eq("the retry round", [fin["data"]["state"], results(n), fin["data"]["job"]["attempts"]],
       ["Completed", "BUSY.JPG:Succeeded", 2])
    check("the retried file is complete", same("BUSY.JPG"))

    # Resume after the connection drops mid-file.
    n = send("start_export", export_args(["DROP.JPG", "AFTER.JPG"]))
    drop_job = job_of(reply(n))
    fin = event(n, "finished")
    eq("a dropped connection interrupts the round",
       [fin["data"]["state"], results(n), fin["data"]["job"]["resumable"]],
       ["Interrupted", "DROP.JPG:Failed/ConnectionLost,AFTER.JPG:Failed/ConnectionLost", 2])
    check("nothing of the dropped files stands in the folder",
          not any(x in ("DROP.JPG", "AFTER.JPG") or x.startswith(".kova-part-") for x in in_out()), in_out())
    n = send("resume_job", {"jobId": drop_job, "onEvent": "$channel"})
    eq("resume_job", reply(n), {"jobId": drop_job})
    fin = event(n, "finished")
    eq("the resumed round", [fin["data"]["state"], results(n), fin["data"]["job"]["phase"]],
       ["Completed", "DROP.JPG:Succeeded,AFTER.JPG:Succeeded", "Settled"])
    check("resumed files are complete", same("DROP.JPG") and same("AFTER.JPG"))

    # Discard.
    eq("discard_job", call("discard_job", {"jobId": drop_job}), None)
    eq("discard_job again", call("discard_job", {"jobId": drop_job}),
       {"error": {"kind": "UnknownJob", "message": "任务不存在"}})
    eq("results of a discarded job", call("get_export_results", {"jobId": drop_job}),
       {"error": {"kind": "UnknownJob", "message": "任务不存在或已结束"}})

    # Deletion: Deleted, AlreadyGone, Protected, Busy, Failed (not a content path).
    n = send("delete_contents", {"paths": [cam(x) for x in ["D1.JPG", "D1.JPG", "PROT.JPG", "BUSYDEL.JPG"]] +
                                          ["/ccapi/ver120/D2.JPG"], "onEvent": "$channel"})
    eq("delete_contents replies null after the run", reply(n), None)
    eq("deletion outcomes", deletions(n),
       "1 D1.JPG:Deleted,2 D1.JPG:AlreadyGone,3 PROT.JPG:Protected,4 BUSYDEL.JPG:Busy,5 D2.JPG:Failed")
    check("the protected and busy files stay on the card",
          os.path.exists(os.path.join(card_dir, "PROT.JPG")) and os.path.exists(os.path.join(card_dir, "BUSYDEL.JPG")))

    # Interrupted: the connection drops on the second path.
    n = send("delete_contents", {"paths": [cam(x) for x in ["D2.JPG", "DROPDEL.JPG", "D3.JPG"]], "onEvent": "$channel"})
    reply(n)
    done = deletions(n)
    eq("interrupted deletion", [done, event(n, "finished")["data"]["summary"]["interrupted"]],
       ["1 D2.JPG:Deleted,2 DROPDEL.JPG:Interrupted", 2])

    # Cancelled: cancel_delete while the camera holds a request.
    n = send("delete_contents", {"paths": [cam(x) for x in ["D4.JPG", "SLOWDEL.JPG", "D5.JPG", "D6.JPG"]],
                                 "onEvent": "$channel"})
    event(n, "fileDone")
    eq("an export waits for the deletion", call("start_export", export_args(["D7.JPG"])),
       {"error": {"kind": "DeleteRunning", "message": "正在删除相机上的文件：等它跑完再导出"}})
    eq("cancel_delete", call("cancel_delete", {}), True)
    eq("cancelled deletion replies null", reply(n), None)
    summary = event(n, "finished")["data"]["summary"]
    check("cancelled paths were not sent", summary["cancelled"] >= 2 and os.path.exists(os.path.join(card_dir, "D5.JPG"))
          and os.path.exists(os.path.join(card_dir, "D6.JPG")), summary)
    eq("cancel_delete with nothing running", call("cancel_delete", {}), False)

    # An endless body: given up as soon as it passes the camera's size; the
    # round goes on and no temporary file is left.
    endless_out = os.path.join(work, "out-endless")
    n = send("start_export", export_args(["ENDLESS.JPG", "D7.JPG"], endless_out))
    fin = event(n, "finished")
    eq("an endless body fails its file only", [fin["data"]["state"], results(n)],
       ["Completed", "ENDLESS.JPG:Failed/IntegrityMismatch,D7.JPG:Succeeded"])
    first = next(m for m in messages(n) if m.get("event") == "fileDone")
    check("the endless file was cut off at once", first["data"]["result"]["bytesTransferred"] < 1000 + 1024 * 1024)
    eq("nothing of the endless file is left", names_in(endless_out), ["D7.JPG"])

    # The same name from two camera folders of one job: the first stays, the
    # second is skipped without a question, under ask and under overwrite.
    for on_conflict in ("ask", "overwrite"):
        twice_out = os.path.join(work, f"out-twice-{on_conflict}")
        n = send("start_export", export_args([cam("TWICE.JPG"), cam_in("101CANON", "TWICE.JPG")], twice_out,
                                             {"onConflict": on_conflict}))
        fin = event(n, "finished")
        eq(f"same name twice in one job ({on_conflict})",
           [fin["data"]["state"], results(n), any(m.get("event") == "conflict" for m in messages(n)),
            fin["data"]["job"]["unfinished"]],
           ["Completed", "TWICE.JPG:Succeeded,TWICE.JPG:Skipped/ConflictSkipped", False, 0])
        check(f"the first of the two stays ({on_conflict})",
              read(os.path.join(card_dir, "TWICE.JPG")) == read(os.path.join(twice_out, "TWICE.JPG")))
    with open(stderr_file, encoding="utf-8", errors="replace") as f:
        warned = [line for line in f.read().split("\n") if "WARN" in line and "保留先导出的那个" in line]
    check("each clash is warned of, both paths redacted",
          len(warned) == 2 and all(len(re.findall(r"<redacted:[0-9a-f]{8}>", line)) >= 2 and "TWICE" not in line
                                   for line in warned), warned)

    # A deletion right after a discard waits until the discarded round has
    # ended (here it waits for the camera's answer about its file, which a
    # cancel does not cut short).
    stall_out = os.path.join(work, "out-stall")
    n = send("start_export", export_args(["STALL.JPG"], stall_out))
    stall_job = job_of(reply(n))
    event(n, "started")
    eq("discard while the round waits for the camera", call("discard_job", {"jobId": stall_job}), None)
    eq("no deletion beside the discarded round",
       call("delete_contents", {"paths": [cam("D8.JPG")], "onEvent": "$channel"}),
       {"error": {"kind": "ExportRunning", "message": "正在导出：相机会拒绝与下载并发的删除，等它跑完再删"}})
    fin = event(n, "finished")
    eq("the discarded round ends cancelled", fin["data"]["state"], "Cancelled")
    later = send("delete_contents", {"paths": [cam("D8.JPG")], "onEvent": "$channel"})
    eq("then the deletion runs", [reply(later), deletions(later)], [None, "1 D8.JPG:Deleted"])
    eq("nothing of the discarded round is left", names_in(stall_out), [])

    # Paths with a NUL byte are refused; nothing is written under the part before it.
    nul_target = os.path.join(work, "nul-target")
    eq("an export target with a NUL", call("start_export", export_args(["D1.JPG"], nul_target + "\u0000/evil")),
       {"error": {"kind": "TargetUnwritable", "message": "目标目录不可用：没有写入权限，或者它已经被移走了"}})
    check("no folder was made for it", not os.path.exists(nul_target))
    nul_log = os.path.join(work, "exported.log")
    eq("a log export path with a NUL", call("save_log_file", {"path": nul_log + "\u0000.txt"}),
       {"error": {"kind": "LogFailed", "message": "保存路径里不能有空字符"}})
    check("no log file was written for it", not os.path.exists(nul_log))

    # A camera silent during the space precheck holds the start up for the
    # bound only (not a request timeout per file); the job can be cancelled.
    t0 = time.monotonic()
    n = send("start_export", export_args(["SILENT1.JPG", "SILENT2.JPG", "SILENT3.JPG"], os.path.join(work, "out-silent")))
    silent_job = job_of(reply(n))
    waited = time.monotonic() - t0
    check("start_export answers after the precheck bound",
          isinstance(silent_job, str) and silent_job.startswith("job-") and waited < 15,
          {"silentJob": silent_job, "waited": waited})
    eq("cancel the silent job", call("cancel_export", {"jobId": silent_job}), None)
    fin = event(n, "finished")
    eq("the silent job ends cancelled", fin["data"]["state"], "Cancelled")

checks.run(main, inv)
PY

run_driver jobs python3 "$work/drive.py" "$invoke" "$work" "$dir"
[[ $failed -eq 0 ]] || tail -n 20 "$work/invoke.err" 2>/dev/null
summary
