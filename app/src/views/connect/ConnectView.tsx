// The device tab: search, candidates or none found before a connection; the
// connected camera with its device panel after.
import type { CameraPhase } from "../../domain/cameraModel";
import type { CameraInfo, CameraStatus } from "../../domain/cameraRecords";
import { strings } from "../../strings";
import { Button } from "../common/Button";
import { Spinner } from "../common/Spinner";
import { CameraArt } from "./CameraArt";
import { CandidateList, cameraName } from "./CandidateList";
import { DevicePanel, type SelectStorage } from "./DevicePanel";
import { NoneFoundCard, SearchingCard } from "./SearchCards";

export interface ConnectViewProps {
  phase: CameraPhase["kind"];
  candidates: readonly CameraInfo[];
  camera: CameraInfo | null;
  status: CameraStatus | null;
  lost: boolean;
  lastConnectedUdn: string | null;
  connectingUdn: string | null;
  canAutoDiscover: boolean;
  rememberedAddress: string | null;
  onConnect: (udn: string) => void;
  onDisconnect: () => void;
  onCancelReconnect: () => void;
  onSelectStorage: SelectStorage;
  onDiscover: (address: string | null) => void;
}

function Connected(props: ConnectViewProps & { camera: CameraInfo }) {
  const s = strings().connect;
  const { camera, lost } = props;
  return (
    <>
      <section className="card hero" data-testid="hero">
        <div className="hero__text">
          <h2 className="card__title">{cameraName(camera)}</h2>
          {lost ? (
            <Button variant="danger" onClick={props.onCancelReconnect}>
              {s.cancelReconnect}
            </Button>
          ) : (
            <Button variant="danger" onClick={props.onDisconnect}>
              {s.disconnect}
            </Button>
          )}
        </div>
        <CameraArt veiled={lost}>
          {lost ? (
            <>
              <Spinner />
              <span>{strings().app.connection.reconnecting}</span>
            </>
          ) : null}
        </CameraArt>
      </section>
      <DevicePanel status={props.status} onSelectStorage={props.onSelectStorage} />
    </>
  );
}

export function ConnectView(props: ConnectViewProps) {
  const { phase, candidates } = props;
  const body = (() => {
    if (props.camera && (phase === "connected" || phase === "reconnecting")) return <Connected {...props} camera={props.camera} />;
    if (phase === "discovering" || phase === "disconnected") return <SearchingCard />;
    // None found (or the search failed): no camera of an earlier answer is offered.
    if (phase === "unavailable") {
      return (
        <NoneFoundCard
          canAutoDiscover={props.canAutoDiscover}
          rememberedAddress={props.rememberedAddress}
          onDiscover={props.onDiscover}
        />
      );
    }
    if (candidates.length > 0) {
      return (
        <CandidateList
          candidates={candidates}
          lastConnectedUdn={props.lastConnectedUdn}
          connectingUdn={phase === "connecting" ? props.connectingUdn : null}
          onConnect={props.onConnect}
          onRediscover={() => props.onDiscover(props.rememberedAddress?.trim() || null)}
        />
      );
    }
    return <SearchingCard />;
  })();
  return (
    <div className="view" data-testid="connect-view" data-phase={phase}>
      {body}
    </div>
  );
}
