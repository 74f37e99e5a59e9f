// The root: makes the managers, wires them to each other and hands their
// state and operations to the views.
import { lazy, Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { localMemory } from "./adapters";
import { systemClock } from "./domain/clock";
import type { CameraManager } from "./managers/cameraManager";
import { useCameraManager } from "./managers/cameraManagerHook";
import { createPageContent, type PageContent } from "./managers/contentWiring";
import { useExportManager } from "./managers/exportManagerHook";
import { useShell, type Shell } from "./managers/shellManager";
import type { LivePorts } from "./managers/shellLive";
import { appCameraQueue } from "./queue";
import { strings } from "./strings";
import { AppFrame } from "./views/common/AppFrame";
import { ConfirmDialog, QuitDialog, WebviewOldDialog } from "./views/common/ShellDialogs";
import { ToastHost } from "./views/common/ToastHost";
import { WindowControls } from "./views/common/WindowControls";
import { useToasts } from "./managers/useToasts";
import { ConnectView } from "./views/connect/ConnectView";
import { CodecNoticeDialog } from "./views/settings/CodecNoticeDialog";
import { ConflictDialog } from "./views/tasks/ConflictDialog";

// The views not shown at start load in chunks of their own, so the page's
// first calls do not wait for their code to be fetched, parsed and run.
const loadBrowse = () => import("./views/browse/BrowseTab");
const loadExport = () => import("./views/tasks/ExportView");
const loadSettings = () => import("./views/settings/SettingsView");
const BrowseTab = lazy(() => loadBrowse().then((m) => ({ default: m.BrowseTab })));
const ExportView = lazy(() => loadExport().then((m) => ({ default: m.ExportView })));
const SettingsView = lazy(() => loadSettings().then((m) => ({ default: m.SettingsView })));

// Once the page is up, the deferred views load in the background, so the
// first visit to each shows it without waiting for its chunk.
function useWarmDeferredViews() {
  useEffect(() => {
    const handle = window.setTimeout(() => {
      for (const load of [loadBrowse, loadExport, loadSettings]) void load().catch(() => undefined);
    }, 0);
    return () => window.clearTimeout(handle);
  }, []);
}

const browserTimers = {
  setTimeout: (fn: () => void, ms: number) => window.setTimeout(fn, ms),
  clearTimeout: (handle: unknown) => window.clearTimeout(handle as number),
  setInterval: (fn: () => void, ms: number) => window.setInterval(fn, ms),
  clearInterval: (handle: unknown) => window.clearInterval(handle as number),
};

export interface AppProps {
  ports: LivePorts;
  /** Stands in for the browse view (test pages). */
  browse?: (shell: Shell) => ReactNode;
}

export function App({ ports, browse }: AppProps) {
  const toasts = useToasts();
  const toastsRef = useRef(toasts);
  toastsRef.current = toasts;
  const notify = useMemo(() => ({ info: toasts.notify, error: toasts.notifyError }), [toasts.notify, toasts.notifyError]);
  const [queues] = useState(appCameraQueue);
  const [content] = useState(() => createPageContent(() => toastsRef.current));
  const cameraRef = useRef<CameraManager | null>(null);
  const connectedUdn = () => cameraRef.current?.getState().session?.camera.udn ?? null;
  const { manager: exporter } = useExportManager(notify, { cameraUdn: connectedUdn });
  const { manager: camera } = useCameraManager({
    api: queues.cameraApi,
    queue: queues.queue,
    gate: queues.gate,
    memory: localMemory,
    clock: systemClock,
    timers: browserTimers,
    exportLink: exporter.link,
    content: content.link(connectedUdn),
  });
  cameraRef.current = camera;
  // With the manager's start, before the first paint: no outcome of its first calls goes unnoted.
  useLayoutEffect(() => queues.queue.subscribe((outcome) => camera.noteCameraOutcome(outcome)), [queues, camera]);
  const shell = useShell({ camera, exporter, toasts, content: content.shell, ...ports });
  useWarmDeferredViews();
  const browseTab = browse ?? ((s: Shell) => <PageBrowse shell={s} content={content} ports={ports} />);
  return <ShellScreen shell={shell} ports={ports} browse={browseTab} camera={camera} exporter={exporter} toasts={toasts} />;
}

function PageBrowse({ shell, content, ports }: { shell: Shell; content: PageContent; ports: LivePorts }) {
  return (
    <BrowseTab
      manager={content.manager}
      onExport={(paths) => void shell.actions.exportSelection(paths)}
      lost={shell.lost}
      onLostNotice={shell.actions.lostNotice}
      exportDisabled={shell.roundActive}
      exportDisabledReason={strings().browse.exportBusy}
      heifUnavailable={ports.adapters.codec.heifUnavailable(shell.codecStatus)}
      onHdrNotice={shell.actions.hdrNotice}
      registerBack={ports.backStack.register}
    />
  );
}

function ShellScreen({ shell, ports, browse, camera, exporter, toasts }: {
  shell: Shell;
  ports: LivePorts;
  browse: (shell: Shell) => ReactNode;
  camera: ReturnType<typeof useCameraManager>["manager"];
  exporter: ReturnType<typeof useExportManager>["manager"];
  toasts: ReturnType<typeof useToasts>;
}) {
  const { layers, actions } = shell;
  const session = shell.cameraState.session;
  const conflict = shell.exportState.conflict;
  const exportPhase = shell.exportPhase;
  const unfinished = exporter.unfinished();
  const s = strings();
  const tabs = [
    { id: "device" as const, enabled: true },
    { id: "browse" as const, enabled: shell.connected },
    { id: "tasks" as const, enabled: shell.hasJob },
  ];
  const views = (
    <>
      <div hidden={layers.settingsOpen || shell.tab !== "device"}>
        <ConnectView
          phase={shell.phase.kind}
          candidates={camera.candidates()}
          camera={session?.camera ?? null}
          status={session?.status ?? null}
          lost={shell.lost}
          lastConnectedUdn={shell.cameraState.lastConnectedUdn}
          connectingUdn={camera.connectingUdn()}
          canAutoDiscover={camera.autoDiscover()}
          rememberedAddress={camera.rememberedAddress()}
          onConnect={(udn) => void actions.connect(udn)}
          onDisconnect={() => void actions.disconnect()}
          onCancelReconnect={actions.cancelReconnect}
          onSelectStorage={actions.selectStorage}
          onDiscover={actions.discover}
        />
      </div>
      {shell.tab === "browse" && !layers.settingsOpen ? <Suspense fallback={null}>{browse(shell)}</Suspense> : null}
      {shell.tab === "tasks" && !layers.settingsOpen ? (
        <Suspense fallback={null}>
          <ExportView
            phase={exportPhase.kind}
            cancelling={exporter.cancelling()}
            results={exporter.results()}
            succeeded={exporter.succeeded()}
            total={exporter.total()}
            unfinished={unfinished}
            manualRetry={exporter.manualRetry()}
            currentFile={exporter.currentFile()}
            askedFile={exporter.askedFile()}
            bytesTransferred={exporter.bytesTransferred()}
            fileBytes={exporter.fileBytes()}
            target={shell.exportState.target}
            onCancel={() => void exporter.cancel().catch(() => undefined)}
            onRetry={() => void exporter.retry().catch(() => undefined)}
          />
        </Suspense>
      ) : null}
      {layers.settingsOpen ? (
        <Suspense fallback={null}>
          <SettingsView
            appVersion={shell.appVersion}
            theme={shell.themeChoice}
            onTheme={actions.chooseTheme}
            onSaveReport={() => void actions.saveReport()}
            onSaveLog={() => void actions.saveLog()}
            onReleaseCaches={() => void actions.releaseCaches()}
            cacheUsage={shell.cacheUsage}
            reportError={shell.report && "error" in shell.report ? shell.report.error : null}
            logError={shell.logExport && "error" in shell.logExport ? shell.logExport.error : null}
            codec={{
              show: ports.codec.showCodecBlock(shell.codecStatus),
              state: ports.codec.blockState(shell.codecStatus, shell.codecProbing),
              rows: ports.codec.rows(shell.codecStatus),
            }}
            onRecheckCodecs={actions.recheckCodecs}
            onOpenCodec={actions.openCodec}
            donate={shell.donate}
            onTipAction={(action) => void actions.tipAction(action)}
          />
        </Suspense>
      ) : null}
    </>
  );
  return (
    <>
      <AppFrame
        tab={shell.tab}
        tabs={tabs}
        settingsOpen={layers.settingsOpen}
        connection={shell.connectionPill}
        job={shell.jobPill}
        customWindowControls={
          ports.codec.customWindowControls(shell.codecStatus, shell.decorated) ? <WindowControls maximized={false} onAction={actions.windowAction} /> : null
        }
        onTab={actions.selectTab}
        onSettings={() => shell.dispatch({ type: "settingsOpened" })}
      >
        {views}
      </AppFrame>
      <ConflictDialog conflict={conflict} onDecide={(d, all) => void exporter.decide(d, all).catch(() => undefined)} />
      <QuitDialog request={layers.quitRequest} onKeep={actions.keepExporting} onQuit={actions.quitNow} />
      <ConfirmDialog
        open={layers.pendingReplace !== null}
        testId="replace-dialog"
        texts={{ title: s.export.replaceTitle, body: s.export.replaceBody, confirm: s.export.replaceConfirm, keep: s.export.replaceKeep }}
        count={unfinished}
        onConfirm={() => void actions.confirmReplace()}
        onKeep={actions.keepReplace}
      />
      <ConfirmDialog
        open={layers.cancelReconnectOpen}
        testId="cancel-reconnect-dialog"
        texts={{ title: s.connect.cancelReconnectTitle, body: s.connect.cancelReconnectBody, confirm: s.connect.cancelReconnectConfirm, keep: s.connect.cancelReconnectKeep }}
        count={unfinished}
        onConfirm={() => void actions.confirmCancelReconnect()}
        onKeep={() => shell.dispatch({ type: "cancelReconnectClosed" })}
      />
      <CodecNoticeDialog
        open={layers.codecNoticeOpen}
        rows={ports.codec.rows(shell.codecStatus)}
        onOpenCodec={actions.openCodec}
        onNeverAgain={ports.codec.setNoticeDismissed}
        onLater={() => shell.dispatch({ type: "codecNoticeClosed" })}
      />
      <WebviewOldDialog open={layers.webviewOldOpen} onClose={() => shell.dispatch({ type: "webviewOldClosed" })} />
      <ToastHost toasts={toasts.toasts} onDismiss={toasts.dismiss} />
    </>
  );
}
