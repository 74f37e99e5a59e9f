// The settings overlay's flows: theme, diagnostic report, log export, cache
// release, tip-code actions and the codec probe, with what they last showed.
import { useCallback, useEffect, useRef, useState } from "react";
import { normalizeError, type CodecComponent, type CodecStatus, type DonateCapabilities } from "../bridge";
import { errorText, fillTemplate, sizeOrUnavailable, strings } from "../strings";
import type { ThemeChoice } from "../domain/settingsChoices";
import type { ShellDeps } from "./shellPorts";

type Outcome = { path: string } | { error: string } | null;

export const failureOf = (error: unknown) => {
  const { kind, message } = normalizeError(error);
  return errorText(kind, message);
};
export const errorToast = (error: unknown) => fillTemplate(strings().error.withMessage, { message: failureOf(error) });

export function useSettingsFlows(deps: ShellDeps, settingsOpen: boolean) {
  const { toasts } = deps;
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [themeChoice, setThemeChoice] = useState<ThemeChoice>(() => deps.theme.read());
  const [codecStatus, setCodecStatus] = useState<CodecStatus | null>(null);
  const [codecProbing, setCodecProbing] = useState(false);
  const [report, setReport] = useState<Outcome>(null);
  const [logExport, setLogExport] = useState<Outcome>(null);
  const [cacheUsage, setCacheUsage] = useState<number | null | undefined>(undefined);
  const [donate, setDonate] = useState<DonateCapabilities | null>(null);

  const saveReport = useCallback(async () => {
    try {
      const saved = await depsRef.current.platform.saveDiagnosticReport(depsRef.current.content?.cacheRows() ?? []);
      setReport({ path: saved.path });
      toasts.notify(strings().device.reportSaved);
    } catch (error) {
      setReport({ error: failureOf(error) });
      toasts.notifyError(errorToast(error));
    }
  }, [toasts]);

  const saveLog = useCallback(async () => {
    try {
      const saved = await depsRef.current.platform.saveLogFile();
      setLogExport({ path: saved.path });
      toasts.notify(strings().device.logSaved);
    } catch (error) {
      setLogExport({ error: failureOf(error) });
      toasts.notifyError(errorToast(error));
    }
  }, [toasts]);

  const refreshUsage = useCallback(async () => {
    const content = depsRef.current.content;
    setCacheUsage(content ? await content.storeUsage().catch(() => null) : null);
  }, []);

  const releaseCaches = useCallback(async () => {
    const content = depsRef.current.content;
    try {
      const freed = content ? await content.clearCaches() : null;
      toasts.notify(fillTemplate(strings().settings.cachesReleased, { size: sizeOrUnavailable(freed) }));
    } catch (error) {
      toasts.notifyError(errorToast(error));
    }
    await refreshUsage();
  }, [toasts, refreshUsage]);

  const effectiveTheme = themeChoice === "system" ? (depsRef.current.theme.prefersDark() ? "dark" : "light") : themeChoice;

  const tipAction = useCallback(
    async (action: "share" | "save") => {
      const platform = depsRef.current.platform;
      try {
        const result = action === "share" ? await platform.shareDonateCode(effectiveTheme) : await platform.saveDonateCode(effectiveTheme);
        if (result.cancelled) return;
        const s = strings().settings;
        toasts.notify(action === "share" ? s.thanksShared : donate?.save === "photos" ? s.thanksSavedPhotos : s.thanksSavedDownloads);
      } catch (error) {
        toasts.notifyError(errorToast(error));
      }
    },
    [effectiveTheme, donate, toasts],
  );

  const chooseTheme = useCallback((choice: ThemeChoice) => {
    depsRef.current.theme.write(choice);
    depsRef.current.theme.apply(choice);
    setThemeChoice(choice);
  }, []);

  // Stable for the shell's lifetime: the start-up work runs it and must run
  // once, while the toast object changes with every toast it shows.
  const probeCodecs = useCallback(async (announce: boolean) => {
    const { platform, toasts: notices } = depsRef.current;
    setCodecProbing(true);
    try {
      setCodecStatus(await platform.previewCodecStatus());
      if (announce) notices.notify(strings().settings.codecRechecked);
    } catch (error) {
      notices.notifyError(errorToast(error));
    } finally {
      setCodecProbing(false);
    }
  }, []);

  const openCodec = useCallback(
    (component: CodecComponent) => {
      depsRef.current.platform.openCodecPage(component).catch((error: unknown) => toasts.notifyError(errorToast(error)));
    },
    [toasts],
  );


  // Each time the overlay opens: the store's usage and the tip-code capabilities.
  useEffect(() => {
    if (!settingsOpen) return;
    setCacheUsage(undefined);
    void refreshUsage();
    depsRef.current.platform.donateCapabilities().then(setDonate, () => setDonate(null));
  }, [settingsOpen, refreshUsage]);

  return {
    themeChoice,
    effectiveTheme,
    codecStatus,
    codecProbing,
    report,
    logExport,
    cacheUsage,
    donate,
    probeCodecs,
    saveReport,
    saveLog,
    releaseCaches,
    tipAction,
    chooseTheme,
    openCodec,
  };
}
