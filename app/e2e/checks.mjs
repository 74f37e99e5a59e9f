// Named checks for the browser tests: each prints "ok - name" or
// "not ok - name: why"; `finish` prints the totals and sets the exit code.
export function createChecks(suite) {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, fn) {
      try {
        await fn();
        passed += 1;
        console.log(`ok - ${name}`);
      } catch (error) {
        failed += 1;
        console.log(`not ok - ${name}: ${error?.stack ?? error}`);
      }
    },
    /** A check of a value at hand; gives `ok` back, for a caller that goes on only when it holds. */
    that(name, ok, detail) {
      if (ok) {
        passed += 1;
        console.log(`ok - ${name}`);
      } else {
        failed += 1;
        console.log(`not ok - ${name}${detail === undefined ? "" : `: ${JSON.stringify(detail)}`}`);
      }
      return ok;
    },
    /** How many checks have failed so far. */
    failures() {
      return failed;
    },
    /** A check that failed without running, with its reason. */
    fail(name) {
      failed += 1;
      console.log(`not ok - ${name}`);
    },
    expect(cond, text) {
      if (!cond) throw new Error(text);
    },
    finish() {
      console.log(`${suite}: ${passed} passed, ${failed} failed`);
      process.exitCode = failed ? 1 : 0;
    },
  };
}
