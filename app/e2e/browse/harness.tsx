// The browse view's test page: the view over a scripted content manager,
// chosen by the query (?scenario=days&theme=dark). Tests drive it through
// `window.__browse`.

import { StrictMode, useSyncExternalStore, useState, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { BrowseView } from "../../src/views/browse/BrowseView";
import { FakeContent, type Scenario } from "./fakeContent.test-support";
import "./harness.css";

const SCENARIOS: Record<string, Scenario> = {
  // four days, pairs, letterboxed and turned thumbnails, two sub-directories
  days: { days: [14, 23, 9, 30], directories: 2, pairEvery: 3, letterboxEvery: 5, rotateEvery: 7, fullDelay: 2500, brokenFirstSource: true },
  // one day only: no rail
  oneDay: { days: [80], pairEvery: 4 },
  // ten thousand photos over two hundred days, previews cached
  big: { days: Array.from({ length: 200 }, () => 50), pairEvery: 2, letterboxEvery: 9, rotateEvery: 13 },
};

const query = new URLSearchParams(location.search);
const scenario = SCENARIOS[query.get("scenario") ?? "days"] ?? SCENARIOS.days!;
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
    <BrowseView
      content={content}
      lost={lost}
      onLostNotice={() => (fake.notices += 1)}
      onExport={(paths) => controls.exported.push(paths)}
      exportDisabled={exporting}
      heifUnavailable={false}
      onHdrNotice={() => (controls.hdrNotices += 1)}
    />
  );
}

await fake.init();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Harness />
  </StrictMode>,
);
document.documentElement.dataset.ready = "true";
