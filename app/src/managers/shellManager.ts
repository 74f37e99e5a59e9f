// The shell's flows over the managers: connect, disconnect, cancel the
// reconnection, export from the browse view, settings actions, the quit
// request, the back button and the start-up work. Each flow reads top to
// bottom and ends in a toast where the user should hear of it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { cameraPhase } from "../domain/cameraModel";
import { phaseActive } from "../domain/exportModel";
import type { ExportTarget } from "../domain/exportRecords";
import { backAction, connectionPill, initialLayers, jobPill, shellReducer, shownTab, type HeldExport, type ShellLayers, type TabId } from "../domain/shellModel";
import { fillTemplate, strings } from "../strings";
import { leaveReconnection } from "./leaveReconnection";
import type { ShellDeps } from "./shellPorts";
import { errorToast, useSettingsFlows } from "./shellSettings";

export const SILENT_DISCOVERY_MS = 6000;

const noSubscription = () => () => undefined;

type Held = HeldExport<ExportTarget>;

const nameOf = (camera: { nickname: string | null; friendlyName: string } | null | undefined) => camera?.nickname || camera?.friendlyName || "";

export function useShell(deps: ShellDeps) {
  const { camera, exporter, toasts } = deps;
  const cameraState = useSyncExternalStore(camera.subscribe, camera.getState);
  const exportState = useSyncExternalStore(exporter.subscribe, exporter.getState);
  const [layers, dispatch] = useReducer(shellReducer<ExportTarget>, initialLayers as ShellLayers<ExportTarget>);
  const [appVersion, setAppVersion] = useState("");
  const [decorated, setDecorated] = useState(true);
  const noticeShownOnce = useRef(false);
  const layersRef = useRef(layers);
  layersRef.current = layers;
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const phase = cameraPhase(cameraState);
  const connected = cameraState.session !== null;
  const lost = phase.kind === "reconnecting";
  const exportPhase = exporter.phase();
  const hasJob = exporter.hasJob();
  const roundActive = phaseActive(exportPhase.kind);
  const tab = shownTab(layers.tab, connected, hasJob);
  const settings = useSettingsFlows(deps, layers.settingsOpen);
  const { codecStatus, probeCodecs } = settings;

  // ---------------------------------------------------------------- flows

  const connect = useCallback(
    async (udn: string) => {
      try {
        const status = await camera.connectTo(udn);
        dispatch({ type: "tabSelected", tab: "browse" });
        toasts.notify(fillTemplate(strings().connect.connectedToast, { name: nameOf(status.camera) }));
      } catch (error) {
        toasts.notifyError(errorToast(error));
      }
    },
    [camera, toasts],
  );

  const disconnect = useCallback(async () => {
    const name = nameOf(camera.getState().session?.camera);
    await camera.disconnect().catch(() => undefined);
    toasts.notify(fillTemplate(strings().connect.disconnectedToast, { name }));
  }, [camera, toasts]);

  const cancelReconnect = useCallback(() => {
    if (exporter.unfinished() > 0) dispatch({ type: "cancelReconnectAsked" });
    else void disconnect();
  }, [exporter, disconnect]);

  const confirmCancelReconnect = useCallback(async () => {
    dispatch({ type: "cancelReconnectClosed" });
    const name = nameOf(camera.getState().session?.camera);
    await leaveReconnection(camera, exporter);
    toasts.notify(fillTemplate(strings().connect.disconnectedToast, { name }));
  }, [camera, exporter, toasts]);

  const discover = useCallback(
    (address: string | null) => {
      camera.discover({ silent: false, timeoutMs: SILENT_DISCOVERY_MS, ...(address ? { address } : {}) }).catch(() => undefined);
    },
    [camera],
  );

  const selectStorage = useCallback(
    // The returned promise lets the storage row show that it waits.
    (name: string): Promise<void> =>
      camera.selectStorage(name).then(
        () => undefined,
        (error: unknown) => toasts.notifyError(errorToast(error)),
      ),
    [camera, toasts],
  );

  const startExport = useCallback(
    (held: Held) => {
      void exporter.start(held.paths, held.target).catch((error: unknown) => toasts.notifyError(errorToast(error)));
      dispatch({ type: "tabSelected", tab: "tasks" });
    },
    [exporter, toasts],
  );

  /** Export from the browse view: pick the folder, ask before replacing an unfinished job, then start. */
  const exportSelection = useCallback(
    async (paths: readonly string[]) => {
      let target: ExportTarget | null;
      try {
        target = await depsRef.current.picker.pick(strings().browse.pickDir);
      } catch (error) {
        toasts.notifyError(errorToast(error));
        return;
      }
      if (!target) return;
      const held = { paths: [...paths], target };
      if (exporter.unfinished() > 0) dispatch({ type: "replaceAsked", held });
      else startExport(held);
    },
    [exporter, toasts, startExport],
  );

  const confirmReplace = useCallback(async () => {
    const held = layersRef.current.pendingReplace;
    dispatch({ type: "replaceClosed" });
    if (!held) return;
    await exporter.discard().catch(() => undefined);
    startExport(held);
  }, [exporter, startExport]);

  const keepReplace = useCallback(() => {
    dispatch({ type: "replaceClosed" });
    dispatch({ type: "tabSelected", tab: "tasks" });
  }, []);

  const keepExporting = useCallback(() => {
    dispatch({ type: "quitClosed" });
    toasts.notify(strings().quit.keepRunning);
  }, [toasts]);

  const quitNow = useCallback(() => {
    depsRef.current.platform.quit().catch((error: unknown) => toasts.notifyError(errorToast(error)));
  }, [toasts]);

  const selectTab = useCallback(
    (next: TabId) => {
      dispatch({ type: "tabSelected", tab: next });
      if (next === "device" && camera.getState().session && cameraPhase(camera.getState()).kind === "connected") {
        camera.sample({ explicit: true }).catch((error: unknown) => toasts.notifyError(errorToast(error)));
      }
    },
    [camera, toasts],
  );

  const windowAction = useCallback(
    (action: "minimize" | "toggleMaximize" | "close") => {
      depsRef.current.window[action]().catch((error: unknown) => toasts.notifyError(errorToast(error)));
    },
    [toasts],
  );

  // ------------------------------------------------------------- start-up

  // Before the first paint: the theme is applied before anything is drawn, and
  // the first calls leave without waiting for the page's first layout. Runs
  // once: everything it depends on is stable (the ports are read through the
  // ref, probeCodecs never changes).
  useLayoutEffect(() => {
    const d = depsRef.current;
    void d.startup.requestPersistence().catch(() => undefined);
    d.window.decorated().then(setDecorated, () => undefined);
    const stopInsets = d.window.trackInsets();
    const uninstallBack = d.backStack.install();
    const unregisterBack = d.backStack.register(() => {
      const action = backAction(layersRef.current);
      if (!action) return false;
      dispatch(action);
      return true;
    });
    const removeZoomGuard = d.startup.installZoomGuard();
    d.platform.appVersion().then(setAppVersion, () => setAppVersion(""));
    void probeCodecs(false);
    const prevent = (event: Event) => event.preventDefault();
    document.addEventListener("contextmenu", prevent);
    document.addEventListener("dragstart", prevent);
    if (!d.supportsOklch()) dispatch({ type: "webviewOldShown" });
    const stopQuit = d.platform.onQuitRequested((request) => dispatch({ type: "quitAsked", request }));
    d.theme.apply(d.theme.read());
    return () => {
      stopInsets();
      unregisterBack();
      uninstallBack();
      removeZoomGuard();
      document.removeEventListener("contextmenu", prevent);
      document.removeEventListener("dragstart", prevent);
      stopQuit();
    };
  }, [probeCodecs]);

  // ------------------------------------------------------------- coupling

  // A tab that lost its reason (no camera, no job) gives way to the device tab for good.
  useEffect(() => {
    if (tab !== layers.tab) dispatch({ type: "tabFellBack", tab });
  }, [tab, layers.tab]);

  // Silent discovery whenever the device tab is shown without a camera.
  const wantsSilentDiscovery = tab === "device" && !layers.settingsOpen && cameraState.session === null && cameraState.connecting === null;
  useEffect(() => {
    if (wantsSilentDiscovery) camera.discover({ silent: true, timeoutMs: SILENT_DISCOVERY_MS }).catch(() => undefined);
  }, [wantsSilentDiscovery, camera]);

  useEffect(() => {
    deps.content?.pauseDayLoads(roundActive || lost);
  }, [deps.content, roundActive, lost]);

  useEffect(() => {
    deps.content?.setReconnecting(lost);
  }, [deps.content, lost]);

  const storages = cameraState.session?.status.storages;
  useEffect(() => {
    if (storages) deps.content?.setStorages(storages);
  }, [deps.content, storages]);

  // The codec notice, once a run, where the platform needs it.
  useEffect(() => {
    if (noticeShownOnce.current || !deps.codec.showCodecNotice(codecStatus)) return;
    noticeShownOnce.current = true;
    dispatch({ type: "codecNoticeShown" });
  }, [codecStatus, deps.codec]);

  const hdrNoticeShown = useRef(false);
  const hdrNotice = useCallback(() => {
    if (hdrNoticeShown.current) return;
    hdrNoticeShown.current = true;
    toasts.notify(strings().browse.heifNoPreviewNotice);
  }, [toasts]);

  const listedOnce = useSyncExternalStore(deps.content?.subscribe ?? noSubscription, () => deps.content?.listedOnce() ?? false);

  return useMemo(
    () => ({
      layers,
      dispatch,
      tab,
      connected,
      lost,
      phase,
      cameraState,
      exportState,
      exportPhase,
      hasJob,
      roundActive,
      listedOnce,
      connectionPill: connectionPill(phase.kind, listedOnce),
      jobPill: jobPill(exportPhase.kind),
      ...settings,
      appVersion,
      decorated,
      actions: {
        connect,
        disconnect,
        cancelReconnect,
        confirmCancelReconnect,
        discover,
        selectStorage,
        exportSelection,
        confirmReplace,
        keepReplace,
        saveReport: settings.saveReport,
        saveLog: settings.saveLog,
        releaseCaches: settings.releaseCaches,
        tipAction: settings.tipAction,
        chooseTheme: settings.chooseTheme,
        recheckCodecs: () => void probeCodecs(true),
        openCodec: settings.openCodec,
        keepExporting,
        quitNow,
        selectTab,
        windowAction,
        hdrNotice,
        lostNotice: () => toasts.notify(strings().browse.cameraReconnecting),
      },
    }),
    [
      layers, tab, connected, lost, phase, cameraState, exportState, exportPhase, hasJob, roundActive, listedOnce, settings,
      appVersion, decorated, connect, disconnect, cancelReconnect, confirmCancelReconnect, discover, selectStorage, exportSelection,
      confirmReplace, keepReplace, probeCodecs, keepExporting, quitNow, selectTab, windowAction, hdrNotice, toasts,
    ],
  );
}

export type Shell = ReturnType<typeof useShell>;
