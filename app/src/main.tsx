// The page's first module, kept small: it opens the channel to the program
// and asks the start-up reads before React and the views (nearly all of the
// page's code) are loaded and run, so the program answers while they load.
import { askStartupReads, detectTransport, installTransport } from "./bridge/bridge";
import { strings } from "./strings/table";
import "./index.css";

const picked = detectTransport(window as unknown as Parameters<typeof detectTransport>[0]);
installTransport(picked?.transport ?? null);
askStartupReads();

// Under the loopback test host, browser tests drive the bridge directly; their
// hooks are in place before the page starts.
const hooks = picked?.kind === "http" ? import("./dev/install").then((m) => m.installDevHooks(window)) : Promise.resolve();

const root = document.getElementById("root");
if (root) {
  hooks
    .then(() => import("./start"))
    .then((m) => m.startPage(root))
    .catch((error: unknown) => {
      // Only a broken build gets here: nothing of the interface could load.
      console.error("[kova] the page could not start:", error);
      root.textContent = strings().error.heading;
    });
}
