// Test page: the whole shell over the in-page fake backend, so browser tests
// can script the backend's replies and messages (window.__kovaFake) and read
// every call it received. The browse tab holds a stand-in that exports a
// fixed selection.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "../../src/App";
import { installTransport } from "../../src/bridge";
import { createFakeTransport } from "../../src/bridge/fake.test-support";
import { createLivePorts } from "../../src/managers/shellLive";
import { RootErrorBoundary } from "../../src/views/common/RootErrorBoundary";
import { CAMERAS, defaultHandlers, statusOf } from "./handlers";
import "../../src/index.css";

const fake = createFakeTransport(defaultHandlers());
installTransport(fake);
(window as unknown as Record<string, unknown>).__kovaFake = fake;
(window as unknown as Record<string, unknown>).__kovaHarness = { CAMERAS, statusOf };

const SELECTION = ["/ccapi/ver110/contents/card1/100CANON/IMG_0001.JPG", "/ccapi/ver110/contents/card1/100CANON/IMG_0002.JPG", "/ccapi/ver110/contents/card1/100CANON/IMG_0003.JPG"];

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <RootErrorBoundary>
        <App
          ports={createLivePorts()}
          browse={(shell) => (
            <div className="view" data-testid="browse-standin">
              <button type="button" className="btn btn--primary" data-testid="export-selection" onClick={() => void shell.actions.exportSelection(SELECTION)}>
                导出
              </button>
            </div>
          )}
        />
      </RootErrorBoundary>
    </StrictMode>,
  );
}
