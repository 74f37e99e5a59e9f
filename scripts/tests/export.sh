#!/usr/bin/env bash
# Export jobs and camera-side deletion end to end: the real router in
# kova-invoke against camera-sim. Start, progress, a same-name question
# answered, cancel, retry, resume after a dropped connection, discard; a
# deletion with every outcome a run can give. Faults: an endless body, the
# same name from two camera folders of one job, a deletion right after a
# discard, paths with a NUL byte, a camera silent during the space precheck.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$invoke" "$sim" node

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
[
  {"method":"GET","path":"*/ENDLESS.JPG","action":"endless","count":-1},
  {"method":"GET","path":"*/STALL.JPG?kind=info","action":"stall_head","ms":2000,"after":1,"count":1},
  {"method":"GET","path":"*/SILENT*.JPG?kind=info","action":"stall_head","ms":30000,"count":-1},
  {"method":"GET","path":"*/BIG.JPG","action":"stall_body","after_bytes":1000000,"ms":3000,"count":1},
  {"method":"GET","path":"*/BUSY.JPG?kind=info","action":"busy","count":4},
  {"method":"GET","path":"*/DROP.JPG","action":"close_body","after_bytes":100000,"count":1},
  {"method":"DELETE","path":"*/BUSYDEL.JPG","action":"busy","count":-1},
  {"method":"DELETE","path":"*/DROPDEL.JPG","action":"close","count":-1},
  {"method":"DELETE","path":"*/SLOWDEL.JPG","action":"stall_head","ms":2000,"count":-1}
]
EOF

start_camera_sim --card "$card" --port 0 --faults "$work/faults.json"
url="$sim_url"
[[ "$url" == http://127.0.0.1:* ]] || fail "camera-sim did not start"

# The program's log goes below the work folder (and is checked there).
export XDG_STATE_HOME="$work/state"
export KOVA_CAMERA_URL="$url" KOVA_INVOKE="$invoke" WORK="$work" CARD_DIR="$dir"
node --input-type=module - <<'EOF'
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import fs from "node:fs";
import path from "node:path";

const work = process.env.WORK, cardDir = process.env.CARD_DIR;
const out = path.join(work, "out");
const camIn = (folder, name) => `/ccapi/ver120/contents/sd/${folder}/${name}`;
const cam = (name) => camIn("100CANON", name);

// kova-invoke: one command a line in, one JSON object a line out.
const stderrFile = path.join(work, "invoke.err");
const child = spawn(process.env.KOVA_INVOKE, [], { stdio: ["pipe", "pipe", fs.openSync(stderrFile, "w")] });
let nextId = 0;
const replies = new Map(), channels = new Map(), waiters = [];
createInterface({ input: child.stdout }).on("line", (line) => {
  const m = JSON.parse(line);
  if (m.channel !== undefined) {
    if (!channels.has(m.id)) channels.set(m.id, []);
    channels.get(m.id).push(m.channel);
  } else if (m.cmd !== undefined) {
    replies.set(m.id, m);
  }
  for (const w of [...waiters]) if (w.test()) { waiters.splice(waiters.indexOf(w), 1); w.resolve(); }
});
const until = (test, what) => new Promise((resolve, reject) => {
  if (test()) return resolve();
  const w = { test, resolve };
  waiters.push(w);
  setTimeout(() => reject(new Error(`no ${what} within 60 s`)), 60000).unref();
});

// Sends a command (never waiting in kova-invoke) and gives its id.
function send(cmd, args = {}) {
  const id = ++nextId;
  child.stdin.write(JSON.stringify({ cmd, args, wait: false }) + "\n");
  return id;
}
async function reply(id) {
  await until(() => replies.has(id), `reply to call ${id}`);
  const r = replies.get(id);
  return r.ok !== undefined ? r.ok : r.error !== undefined ? { error: r.error } : { rejected: r.rejected };
}
const call = async (cmd, args) => reply(send(cmd, args));
const messages = (id) => channels.get(id) ?? [];
async function event(id, name, nth = 1) {
  const pick = () => messages(id).filter((m) => m.event === name)[nth - 1];
  await until(() => pick() !== undefined, `"${name}" on channel ${id}`);
  return pick();
}
const results = (id) => messages(id).filter((m) => m.event === "fileDone")
  .map((m) => `${path.basename(m.data.result.path)}:${m.data.result.outcome}` +
              (m.data.result.failureReason ? `/${m.data.result.failureReason}` : ""))
  .join(",");
const deletions = (id) => messages(id).filter((m) => m.event === "fileDone")
  .map((m) => `${m.data.done} ${path.basename(m.data.path)}:${m.data.outcome}`).join(",");
const same = (name) => fs.existsSync(path.join(out, name)) &&
  Buffer.compare(fs.readFileSync(path.join(cardDir, name)), fs.readFileSync(path.join(out, name))) === 0;
const inOut = () => (fs.existsSync(out) ? fs.readdirSync(out).sort() : []);
const exportArgs = (names, target = out, more = {}) =>
  ({ request: { target: { kind: "path", path: target }, paths: names.map((n) => (n.startsWith("/") ? n : cam(n))), ...more },
     onEvent: "$channel" });
const namesIn = (folder) => (fs.existsSync(folder) ? fs.readdirSync(folder).sort() : []);

let passed = 0, failed = 0;
function check(name, ok, detail) {
  if (ok) { passed++; console.log(`ok   ${name}`); }
  else { failed++; console.log(`FAIL ${name}${detail !== undefined ? ": " + JSON.stringify(detail) : ""}`); }
}
const eq = (name, got, want) => check(name, JSON.stringify(got) === JSON.stringify(want), { got, want });

async function main() {
  const cams = await call("discover_cameras", {});
  const udn = Array.isArray(cams) && cams[0] ? cams[0].udn : undefined;
  const status = await call("connect_camera", { udn });
  check("connect to camera-sim", status && !status.error && !status.rejected, status);

  // Start: progress messages, a same-name question answered with overwrite.
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(path.join(out, "C.JPG"), "an older C");
  let id = send("start_export", exportArgs(["A.JPG", "B.JPG", "C.JPG"]));
  const job = (await reply(id)).jobId;
  check("start_export replies a job id", /^job-\d+-\d+$/.test(job ?? ""), job);
  const conflict = await event(id, "conflict");
  eq("the conflict names the file and the existing one", conflict.data,
     { jobId: job, cameraFileName: "C.JPG", targetPath: path.join(out, "C.JPG") });
  eq("resolve_conflict overwrite", await call("resolve_conflict", { jobId: job, decision: "overwrite", applyToAll: false }), null);
  eq("a second answer finds no question", await call("resolve_conflict", { jobId: job, decision: "skip", applyToAll: false }),
     { error: { kind: "NoPendingConflict", message: "该任务当前没有等待处理的同名冲突" } });
  let fin = await event(id, "finished");
  eq("the round completes", [fin.data.state, fin.data.summary, fin.data.job.phase],
     ["Completed", { succeeded: 3, failed: 0, skipped: 0, cancelled: 0 }, "Settled"]);
  check("progress messages were sent", messages(id).some((m) => m.event === "progress" && m.data.currentFile === cam("A.JPG")));
  eq("message order", messages(id).map((m) => m.event).filter((e) => e !== "progress").filter((e, i, a) => e !== a[i - 1]),
     ["started", "fileDone", "conflict", "fileDone", "finished"]);
  check("exported files are byte for byte the camera's", ["A.JPG", "B.JPG", "C.JPG"].every(same));
  eq("get_export_results", (await call("get_export_results", { jobId: job })).map((r) => [r.outcome, r.verified]),
     [["Succeeded", true], ["Succeeded", true], ["Succeeded", true]]);
  eq("cancel after the end", await call("cancel_export", { jobId: job }),
     { error: { kind: "UnknownJob", message: "任务不存在或已结束" } });

  // Cancel while a download stalls: nothing new stands in the folder.
  id = send("start_export", exportArgs(["BIG.JPG", "AFTER.JPG"]));
  const bigJob = (await reply(id)).jobId;
  await event(id, "progress");
  eq("cancel_export", await call("cancel_export", { jobId: bigJob }), null);
  fin = await event(id, "finished");
  eq("the cancelled round", [fin.data.state, results(id)], ["Cancelled", "BIG.JPG:Cancelled,AFTER.JPG:Cancelled"]);
  eq("no partial or new file after the cancel", inOut(), ["A.JPG", "B.JPG", "C.JPG"]);
  eq("a cancelled job is not resumed", await call("resume_job", { jobId: bigJob, onEvent: "$channel" }),
     { error: { kind: "NothingSelected", message: "没有要重试的文件" } });

  // Retry: a busy camera fails a file; the retry round gets it.
  id = send("start_export", exportArgs(["BUSY.JPG"]));
  const busyJob = (await reply(id)).jobId;
  await event(id, "finished");
  eq("a busy camera fails the file", results(id), "BUSY.JPG:Failed/DeviceBusy");
  eq("busy is not resumed", await call("resume_job", { jobId: busyJob, onEvent: "$channel" }),
     { error: { kind: "NothingSelected", message: "没有要重试的文件" } });
  id = send("retry_job", { jobId: busyJob, onEvent: "$channel" });
  eq("retry_job keeps the job id", await reply(id), { jobId: busyJob });
  fin = await event(id, "finished");
  eq("the retry round", [fin.data.state, results(id), fin.data.job.attempts], ["Completed", "BUSY.JPG:Succeeded", 2]);
  check("the retried file is complete", same("BUSY.JPG"));

  // Resume after the connection drops mid-file.
  id = send("start_export", exportArgs(["DROP.JPG", "AFTER.JPG"]));
  const dropJob = (await reply(id)).jobId;
  fin = await event(id, "finished");
  eq("a dropped connection interrupts the round", [fin.data.state, results(id), fin.data.job.resumable],
     ["Interrupted", "DROP.JPG:Failed/ConnectionLost,AFTER.JPG:Failed/ConnectionLost", 2]);
  check("nothing of the dropped files stands in the folder", !inOut().some((n) => n === "DROP.JPG" || n === "AFTER.JPG" || n.startsWith(".kova-part-")), inOut());
  id = send("resume_job", { jobId: dropJob, onEvent: "$channel" });
  eq("resume_job", await reply(id), { jobId: dropJob });
  fin = await event(id, "finished");
  eq("the resumed round", [fin.data.state, results(id), fin.data.job.phase], ["Completed", "DROP.JPG:Succeeded,AFTER.JPG:Succeeded", "Settled"]);
  check("resumed files are complete", same("DROP.JPG") && same("AFTER.JPG"));

  // Discard.
  eq("discard_job", await call("discard_job", { jobId: dropJob }), null);
  eq("discard_job again", await call("discard_job", { jobId: dropJob }), { error: { kind: "UnknownJob", message: "任务不存在" } });
  eq("results of a discarded job", await call("get_export_results", { jobId: dropJob }),
     { error: { kind: "UnknownJob", message: "任务不存在或已结束" } });

  // Deletion: Deleted, AlreadyGone, Protected, Busy, Failed (not a content path).
  id = send("delete_contents", { paths: ["D1.JPG", "D1.JPG", "PROT.JPG", "BUSYDEL.JPG"].map(cam).concat(["/ccapi/ver120/D2.JPG"]), onEvent: "$channel" });
  eq("delete_contents replies null after the run", await reply(id), null);
  eq("deletion outcomes", deletions(id), "1 D1.JPG:Deleted,2 D1.JPG:AlreadyGone,3 PROT.JPG:Protected,4 BUSYDEL.JPG:Busy,5 D2.JPG:Failed");
  check("the protected and busy files stay on the card", fs.existsSync(path.join(cardDir, "PROT.JPG")) && fs.existsSync(path.join(cardDir, "BUSYDEL.JPG")));

  // Interrupted: the connection drops on the second path.
  id = send("delete_contents", { paths: ["D2.JPG", "DROPDEL.JPG", "D3.JPG"].map(cam), onEvent: "$channel" });
  await reply(id);
  eq("interrupted deletion", [deletions(id), (await event(id, "finished")).data.summary.interrupted], ["1 D2.JPG:Deleted,2 DROPDEL.JPG:Interrupted", 2]);

  // Cancelled: cancel_delete while the camera holds a request.
  id = send("delete_contents", { paths: ["D4.JPG", "SLOWDEL.JPG", "D5.JPG", "D6.JPG"].map(cam), onEvent: "$channel" });
  await event(id, "fileDone");
  eq("an export waits for the deletion", await call("start_export", exportArgs(["D7.JPG"])),
     { error: { kind: "DeleteRunning", message: "正在删除相机上的文件：等它跑完再导出" } });
  eq("cancel_delete", await call("cancel_delete", {}), true);
  eq("cancelled deletion replies null", await reply(id), null);
  const summary = (await event(id, "finished")).data.summary;
  check("cancelled paths were not sent", summary.cancelled >= 2 && fs.existsSync(path.join(cardDir, "D5.JPG")) && fs.existsSync(path.join(cardDir, "D6.JPG")), summary);
  eq("cancel_delete with nothing running", await call("cancel_delete", {}), false);

  // An endless body: given up as soon as it passes the camera's size; the
  // round goes on and no temporary file is left.
  const endlessOut = path.join(work, "out-endless");
  id = send("start_export", exportArgs(["ENDLESS.JPG", "D7.JPG"], endlessOut));
  fin = await event(id, "finished");
  eq("an endless body fails its file only", [fin.data.state, results(id)],
     ["Completed", "ENDLESS.JPG:Failed/IntegrityMismatch,D7.JPG:Succeeded"]);
  check("the endless file was cut off at once",
        messages(id).find((m) => m.event === "fileDone").data.result.bytesTransferred < 1000 + 1024 * 1024);
  eq("nothing of the endless file is left", namesIn(endlessOut), ["D7.JPG"]);

  // The same name from two camera folders of one job: the first stays, the
  // second is skipped without a question, under ask and under overwrite.
  for (const onConflict of ["ask", "overwrite"]) {
    const twiceOut = path.join(work, `out-twice-${onConflict}`);
    id = send("start_export", exportArgs([cam("TWICE.JPG"), camIn("101CANON", "TWICE.JPG")], twiceOut, { onConflict }));
    fin = await event(id, "finished");
    eq(`same name twice in one job (${onConflict})`,
       [fin.data.state, results(id), messages(id).some((m) => m.event === "conflict"), fin.data.job.unfinished],
       ["Completed", "TWICE.JPG:Succeeded,TWICE.JPG:Skipped/ConflictSkipped", false, 0]);
    check(`the first of the two stays (${onConflict})`,
          Buffer.compare(fs.readFileSync(path.join(cardDir, "TWICE.JPG")), fs.readFileSync(path.join(twiceOut, "TWICE.JPG"))) === 0);
  }
  const warned = fs.readFileSync(stderrFile, "utf8").split("\n").filter((l) => l.includes("WARN") && l.includes("保留先导出的那个"));
  check("each clash is warned of, both paths redacted",
        warned.length === 2 && warned.every((l) => (l.match(/<redacted:[0-9a-f]{8}>/g) ?? []).length >= 2 && !l.includes("TWICE")), warned);

  // A deletion right after a discard waits until the discarded round has
  // ended (here it waits for the camera's answer about its file, which a
  // cancel does not cut short).
  const stallOut = path.join(work, "out-stall");
  id = send("start_export", exportArgs(["STALL.JPG"], stallOut));
  const stallJob = (await reply(id)).jobId;
  await event(id, "started");
  eq("discard while the round waits for the camera", await call("discard_job", { jobId: stallJob }), null);
  eq("no deletion beside the discarded round", await call("delete_contents", { paths: [cam("D8.JPG")], onEvent: "$channel" }),
     { error: { kind: "ExportRunning", message: "正在导出：相机会拒绝与下载并发的删除，等它跑完再删" } });
  fin = await event(id, "finished");
  eq("the discarded round ends cancelled", fin.data.state, "Cancelled");
  const later = send("delete_contents", { paths: [cam("D8.JPG")], onEvent: "$channel" });
  eq("then the deletion runs", [await reply(later), deletions(later)], [null, "1 D8.JPG:Deleted"]);
  eq("nothing of the discarded round is left", namesIn(stallOut), []);

  // Paths with a NUL byte are refused; nothing is written under the part before it.
  const nulTarget = path.join(work, "nul-target");
  eq("an export target with a NUL", await call("start_export", exportArgs(["D1.JPG"], nulTarget + "\u0000/evil")),
     { error: { kind: "TargetUnwritable", message: "目标目录不可用：没有写入权限，或者它已经被移走了" } });
  check("no folder was made for it", !fs.existsSync(nulTarget));
  const nulLog = path.join(work, "exported.log");
  eq("a log export path with a NUL", await call("save_log_file", { path: nulLog + "\u0000.txt" }),
     { error: { kind: "LogFailed", message: "保存路径里不能有空字符" } });
  check("no log file was written for it", !fs.existsSync(nulLog));

  // A camera silent during the space precheck holds the start up for the
  // bound only (not a request timeout per file); the job can be cancelled.
  const t0 = Date.now();
  id = send("start_export", exportArgs(["SILENT1.JPG", "SILENT2.JPG", "SILENT3.JPG"], path.join(work, "out-silent")));
  const silentJob = (await reply(id)).jobId;
  const waited = Date.now() - t0;
  check("start_export answers after the precheck bound", /^job-/.test(silentJob ?? "") && waited < 15000, { silentJob, waited });
  eq("cancel the silent job", await call("cancel_export", { jobId: silentJob }), null);
  fin = await event(id, "finished");
  eq("the silent job ends cancelled", fin.data.state, "Cancelled");
}

try {
  await main();
} catch (e) {
  failed++;
  console.log(`FAIL ${e.message}`);
}
child.stdin.end();
const killer = setTimeout(() => child.kill("SIGTERM"), 10000);
await new Promise((r) => child.once("exit", r));
clearTimeout(killer);
console.log(`export: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
EOF
