// The cameras discovery found; the one being connected shows a spinner and
// is the only row whose button is disabled.
import { Plug, RefreshCw } from "lucide-react";
import type { CameraInfo } from "../../domain/cameraRecords";
import { cameraModelLine, strings } from "../../strings";
import { Button } from "../common/Button";
import { CameraArt } from "./CameraArt";
import { TruncatedText } from "./TruncatedText";

export const cameraName = (camera: Pick<CameraInfo, "nickname" | "friendlyName">) => camera.nickname || camera.friendlyName;

export interface CandidateListProps {
  candidates: readonly CameraInfo[];
  lastConnectedUdn: string | null;
  connectingUdn: string | null;
  onConnect: (udn: string) => void;
  onRediscover: () => void;
}

export function CandidateList({ candidates, lastConnectedUdn, connectingUdn, onConnect, onRediscover }: CandidateListProps) {
  const s = strings().connect;
  return (
    <>
      <section className="card" data-testid="candidates">
        <ul className="list">
          {candidates.map((camera) => {
            const busy = camera.udn === connectingUdn;
            const modelLine = cameraModelLine(camera);
            return (
              <li key={camera.udn} className="row candidate" data-udn={camera.udn}>
                <CameraArt />
                <span className="row__main">
                  <span className="candidate__name">
                    <TruncatedText text={cameraName(camera)} />
                    {camera.udn === lastConnectedUdn ? <span className="badge">{s.lastUsed}</span> : null}
                  </span>
                  {modelLine ? (
                    <span className="row__sub">
                      <TruncatedText text={modelLine} />
                    </span>
                  ) : null}
                </span>
                <Button size="sm" variant="primary" busy={busy} onClick={() => onConnect(camera.udn)}>
                  {busy ? null : <Plug aria-hidden="true" />}
                  {s.use}
                </Button>
              </li>
            );
          })}
        </ul>
      </section>
      <button type="button" className="fab" aria-label={s.retry} title={s.retry} onClick={onRediscover}>
        <RefreshCw aria-hidden="true" />
      </button>
    </>
  );
}
