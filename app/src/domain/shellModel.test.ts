import { describe, expect, it } from "vitest";
import { backAction, connectionPill, initialLayers, jobPill, shellReducer, shownTab, type ShellAction, type ShellLayers } from "./shellModel";

const run = (actions: ShellAction<string>[], start: ShellLayers<string> = initialLayers) => actions.reduce(shellReducer<string>, start);
const pressBack = (state: ShellLayers<string>) => {
  const action = backAction(state);
  return { handled: action !== null, state: action ? shellReducer(state, action) : state };
};

describe("shell layers", () => {
  it("the back button closes the replace dialog before the settings overlay, then the overlay, then reports false", () => {
    let state = run([{ type: "settingsOpened" }, { type: "replaceAsked", held: { paths: ["/a"], target: "t" } }]);
    let back = pressBack(state);
    expect(back.handled).toBe(true);
    expect(back.state.pendingReplace).toBeNull();
    expect(back.state.settingsOpen).toBe(true);
    back = pressBack(back.state);
    expect(back.state.settingsOpen).toBe(false);
    state = back.state;
    expect(pressBack(state).handled).toBe(false);
  });

  it("closes the layers in their order: quit, replace, cancel-reconnect, codec notice, settings", () => {
    let state = run([
      { type: "settingsOpened" },
      { type: "codecNoticeShown" },
      { type: "cancelReconnectAsked" },
      { type: "replaceAsked", held: { paths: [], target: "t" } },
      { type: "quitAsked", request: { runningJobs: 1, unfinishedFiles: 0 } },
    ]);
    const closed: string[] = [];
    for (;;) {
      const action = backAction(state);
      if (!action) break;
      closed.push(action.type);
      state = shellReducer(state, action);
    }
    expect(closed).toEqual(["quitClosed", "replaceClosed", "cancelReconnectClosed", "codecNoticeClosed", "settingsClosed"]);
  });

  it.each([
    { request: { runningJobs: 0, unfinishedFiles: 0 }, opens: false },
    { request: { runningJobs: 1, unfinishedFiles: 0 }, opens: true },
    { request: { runningJobs: 0, unfinishedFiles: 3 }, opens: true },
  ])("a quit request $request opens the dialog: $opens", ({ request, opens }) => {
    expect(run([{ type: "quitAsked", request }]).quitRequest !== null).toBe(opens);
  });

  it("selecting a tab closes the settings", () => {
    expect(run([{ type: "settingsOpened" }, { type: "tabSelected", tab: "tasks" }])).toMatchObject({ tab: "tasks", settingsOpen: false });
  });

  it.each([
    { tab: "browse" as const, connected: false, hasJob: true, shown: "device" },
    { tab: "browse" as const, connected: true, hasJob: false, shown: "browse" },
    { tab: "tasks" as const, connected: true, hasJob: false, shown: "device" },
    { tab: "tasks" as const, connected: false, hasJob: true, shown: "tasks" },
  ])("tab $tab (connected $connected, job $hasJob) shows $shown", ({ tab, connected, hasJob, shown }) => {
    expect(shownTab(tab, connected, hasJob)).toBe(shown);
  });
});

describe("pills", () => {
  it.each([
    ["connected", true, "connected"],
    ["connected", false, "connecting"],
    ["connecting", false, "connecting"],
    ["reconnecting", true, "reconnecting"],
    ["candidates", false, "disconnected"],
  ] as const)("camera %s, listed once %s: %s", (phase, listed, pill) => {
    expect(connectionPill(phase, listed)).toBe(pill);
  });

  it.each([
    ["starting", "exporting"],
    ["awaitingDecision", "exporting"],
    ["stopped", "failed"],
    ["settled", "done"],
    ["noExport", "none"],
  ] as const)("export %s: %s", (phase, pill) => {
    expect(jobPill(phase)).toBe(pill);
  });
});
