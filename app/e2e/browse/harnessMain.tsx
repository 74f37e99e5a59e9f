// The browse view's test page: the view over a scripted content manager (or
// the real one over a scripted camera), chosen by the query
// (?scenario=days&theme=dark). Tests drive it through `window.__browse`.
// The page that loads this module brings the style sheet.

import { StrictMode, useSyncExternalStore, useState, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { installTransport } from "../../src/bridge";
import { createContentManager, type ContentManager } from "../../src/managers/contentManager";
import { memoryCaches } from "../../src/managers/contentManager.test-support";
import { appCameraQueue } from "../../src/queue";
import { BrowseTab } from "../../src/views/browse/BrowseTab";
import { BrowseView } from "../../src/views/browse/BrowseView";
import { AppFrame } from "../../src/views/common/AppFrame";
import { CARD_DIR, STORAGE, scriptedCamera } from "./fakeCamera.test-support";
import { FakeContent, type Scenario } from "./fakeContent.test-support";

const SCENARIOS: Record<string, Scenario> = {
  // four days, pairs, letterboxed and turned thumbnails, two sub-directories
  days: { days: [14, 23, 9, 30], directories: 2, pairEvery: 3, letterboxEvery: 5, rotateEvery: 7, fullDelay: 2500, brokenFirstSource: true },
  // days of an earlier year, whose labels carry the year; one count of three digits
  pastDays: { days: [2, 140, 9, 30], firstDay: "2024-05-01" },
  // one day only: no rail
  oneDay: { days: [80], pairEvery: 4 },
  // the middle day holds JPGs only: RAW hides it
  rawGap: { days: [30, 25, 30, 30], pairEvery: 2, jpegOnlyDays: [1] },
  // sub-directories only
  dirsOnly: { days: [], directories: 5 },
  // ten thousand photos over two hundred days, previews cached
  big: { days: Array.from({ length: 200 }, () => 50), pairEvery: 2, letterboxEvery: 9, rotateEvery: 13 },
};

const query = new URLSearchParams(location.search);
const scenarioName = query.get("scenario") ?? "days";
const scenario = SCENARIOS[scenarioName] ?? SCENARIOS.days!;
if (query.get("theme") === "dark") document.documentElement.dataset.theme = "dark";

const fake = new FakeContent(scenario);
const controls = {
  lost: false,
  exporting: false,
  exported: [] as string[][],
  hdrNotices: 0,
  setLost: (_: boolean) => {},
  setExporting: (_: boolean) => {},
};
(window as unknown as { __browse: unknown }).__browse = { fake, controls };

// ?frame=1 puts the view inside the shell's own frame (app bar, rail and
// scrolling content area), as the window shows it.
const framed = query.get("frame") === "1";
function Framed({ children }: { children: React.ReactNode }) {
  if (!framed) return <>{children}</>;
  return (
    <AppFrame
      tab="browse"
      tabs={[{ id: "device", enabled: true }, { id: "browse", enabled: true }, { id: "tasks", enabled: true }]}
      settingsOpen={false}
      connection="connected"
      job="none"
      customWindowControls={null}
      onTab={() => {}}
      onSettings={() => {}}
    >
      {children}
    </AppFrame>
  );
}

function Harness() {
  const content = useSyncExternalStore(fake.subscribe, fake.getSnapshot);
  const [lost, setLost] = useState(false);
  const [exporting, setExporting] = useState(false);
  useEffect(() => {
    controls.setLost = (v) => {
      controls.lost = v;
      setLost(v);
    };
    controls.setExporting = (v) => {
      controls.exporting = v;
      setExporting(v);
    };
  }, []);
  return (
    <Framed>
    <BrowseView
      content={content}
      lost={lost}
      onLostNotice={() => (fake.notices += 1)}
      onExport={(paths) => controls.exported.push(paths)}
      exportDisabled={exporting}
      heifUnavailable={false}
      onHdrNotice={() => (controls.hdrNotices += 1)}
    />
    </Framed>
  );
}

// The real content manager over the app's camera queue and a scripted camera
// behind the in-page fake transport.
async function realManager() {
  const transport = await scriptedCamera({ days: [12, 20, 16], latency: 15, fullDelay: 2200 });
  installTransport(transport);
  const revoke = (url: string) => URL.revokeObjectURL(url);
  const queue = appCameraQueue();
  const reports: string[] = [];
  const manager = createContentManager({
    contents: queue.contentsApi,
    ...memoryCaches(revoke),
    listKey: (udn, directory) => `${udn}|${directory}`,
    eventChanges: () => ({ relist: [], forgetPaths: [], forgetDirectories: [] }),
    clock: { now: () => Date.now() },
    revokeUrl: revoke,
    shell: {
      rememberDirectory: () => undefined,
      reportRelisted: (d) => void reports.push(`relisted ${d}`),
      reportListingFailure: (m) => void reports.push(`failed ${m}`),
      reportNoFullImage: () => void reports.push("noFullImage"),
      reportDeletion: () => void reports.push("deleted"),
      reportReconnecting: () => void reports.push("reconnecting"),
      reportStorageGone: () => void reports.push("storageGone"),
    },
    lastDirectory: CARD_DIR,
  });
  manager.syncStorages([{ ...STORAGE, readWrite: true, maxSize: null, spaceSize: null, contentsNumber: null, isCameraCurrent: true, isViewed: true }]);
  manager.sessionEstablished("uuid:browse-test");
  return { manager, transport, reports };
}

function RealHarness({ manager }: { manager: ContentManager }) {
  const [lost, setLost] = useState(false);
  useEffect(() => {
    controls.setLost = (v) => {
      controls.lost = v;
      // What the shell does during a reconnection: no background fetching.
      manager.setReconnecting(v);
      manager.setDayLoadsPaused(v);
      setLost(v);
    };
  }, [manager]);
  return (
    <BrowseTab
      manager={manager}
      lost={lost}
      onLostNotice={() => (fake.notices += 1)}
      onExport={(paths) => controls.exported.push(paths)}
      exportDisabled={false}
      heifUnavailable={false}
      onHdrNotice={() => (controls.hdrNotices += 1)}
    />
  );
}

const rootEl = document.getElementById("root")!;
if (scenarioName === "real") {
  const real = await realManager();
  Object.assign((window as unknown as { __browse: object }).__browse, real);
  createRoot(rootEl).render(
    <StrictMode>
      <RealHarness manager={real.manager} />
    </StrictMode>,
  );
} else {
  await fake.init();
  createRoot(rootEl).render(
    <StrictMode>
      <Harness />
    </StrictMode>,
  );
}
document.documentElement.dataset.ready = "true";
