// The settings overlay: about, theme, maintenance actions, the codec block
// where the platform needs one, and the tip card.
import { Monitor, Moon, Sun, type LucideIcon } from "lucide-react";
import type { CodecComponent, DonateCapabilities } from "../../bridge";
import type { CodecBlockState, ThemeChoice } from "../../domain/settingsChoices";
import { fillTemplate, sizeOrUnavailable, strings, unavailableText } from "../../strings";
import { Button } from "../common/Button";
import { CodecList, type CodecRow } from "./CodecList";
import { TipCard, type TipAction } from "./TipCard";

export const CCAPI_VERSION = "v1.4.0";


export interface SettingsViewProps {
  appVersion: string;
  theme: ThemeChoice;
  onTheme: (theme: ThemeChoice) => void;
  onSaveReport: () => void;
  onSaveLog: () => void;
  onReleaseCaches: () => void;
  /** Bytes in the preview store; undefined while counting, null when unknown. */
  cacheUsage: number | null | undefined;
  reportError: string | null;
  logError: string | null;
  codec: { show: boolean; state: CodecBlockState; rows: readonly CodecRow[] };
  onRecheckCodecs: () => void;
  onOpenCodec: (component: CodecComponent) => void;
  donate: DonateCapabilities | null;
  onTipAction: (action: TipAction) => void;
}

const THEMES: { id: ThemeChoice; icon: LucideIcon }[] = [
  { id: "system", icon: Monitor },
  { id: "light", icon: Sun },
  { id: "dark", icon: Moon },
];

function CodecBlock({ codec, onRecheck, onOpen }: { codec: SettingsViewProps["codec"]; onRecheck: () => void; onOpen: (c: CodecComponent) => void }) {
  const s = strings().settings;
  return (
    <section className="card" aria-label={s.codecTitle}>
      <p className="card__label">{s.codecTitle}</p>
      {codec.state === "checking" ? <p>{s.codecChecking}</p> : null}
      {codec.state === "both" ? (
        <>
          <p>{s.codecBothInstalled}</p>
          <p className="hint">{s.codecBothHint}</p>
        </>
      ) : null}
      {codec.state === "androidUnsupported" ? (
        <>
          <p>{s.codecAndroidLead}</p>
          <p className="hint">{s.codecAndroidHint}</p>
        </>
      ) : null}
      {codec.state === "rows" ? (
        <>
          <p>{strings().codecNotice.intro}</p>
          <CodecList rows={codec.rows} onOpen={onOpen} />
        </>
      ) : null}
      <div>
        <Button size="sm" variant="secondary" onClick={onRecheck}>
          {s.codecRecheck}
        </Button>
      </div>
    </section>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const s = strings().settings;
  const e = strings().error;
  return (
    <div className="view" data-testid="settings-view">
      <div className="cols">
        <div>
          <section className="card about">
            <img src="./icon.svg" alt="" draggable={false} />
            <div>
              <p className="about__name">{strings().app.title}</p>
              <p className="muted">{strings().app.tagline}</p>
              <p className="hint">
                {fillTemplate(s.appVersionLine, { appVersion: props.appVersion || unavailableText(), ccapiVersion: CCAPI_VERSION })}
              </p>
            </div>
          </section>
          <section className="card">
            <p className="card__label">{s.prefsTitle}</p>
            <div className="btn-group" role="group" aria-label={s.themeLabel}>
              {THEMES.map(({ id, icon: Icon }) => (
                <Button
                  key={id}
                  size="sm"
                  variant={props.theme === id ? "primary" : "secondary"}
                  aria-pressed={props.theme === id}
                  onClick={() => props.onTheme(id)}
                >
                  <Icon aria-hidden="true" />
                  {s.theme[id]}
                </Button>
              ))}
            </div>
            <div className="btn-group">
              <Button size="sm" variant="secondary" onClick={props.onSaveReport}>
                {s.saveReport}
              </Button>
              <Button size="sm" variant="secondary" onClick={props.onSaveLog}>
                {s.saveLog}
              </Button>
              <Button size="sm" variant="secondary" onClick={props.onReleaseCaches}>
                {s.releaseCaches}
              </Button>
            </div>
            <p className="hint" data-testid="cache-usage">
              {props.cacheUsage === undefined ? s.cachesUsagePending : fillTemplate(s.cachesUsage, { size: sizeOrUnavailable(props.cacheUsage) })}
            </p>
            {props.reportError ? (
              <p className="alert" role="alert">
                {fillTemplate(e.withMessage, { message: props.reportError })}
              </p>
            ) : null}
            {props.logError ? (
              <p className="alert" role="alert">
                {fillTemplate(e.withMessage, { message: props.logError })}
              </p>
            ) : null}
          </section>
          {props.codec.show ? <CodecBlock codec={props.codec} onRecheck={props.onRecheckCodecs} onOpen={props.onOpenCodec} /> : null}
        </div>
        <div>
          <TipCard capabilities={props.donate} onAction={props.onTipAction} />
        </div>
      </div>
    </div>
  );
}
