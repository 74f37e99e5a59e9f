// The connected camera's facts and its storage list; two columns on wide
// windows, the information card above the storages when stacked.
import { useEffect, useState } from "react";
import { HardDrive } from "lucide-react";
import type { CameraStatus, CameraStorage } from "../../domain/cameraRecords";
import { batteryName, fillTemplate, storageLine, strings, unavailableText, usagePercent } from "../../strings";
import { Button } from "../common/Button";
import { BatteryIcon } from "./BatteryIcon";
import { TruncatedText } from "./TruncatedText";

const orUnavailable = (text: string | null | undefined) => (text ? text : unavailableText());

function InfoCard({ status }: { status: CameraStatus | null }) {
  const s = strings().device;
  return (
    <section className="card" data-testid="device-info">
      {status === null ? (
        <p className="muted">{unavailableText()}</p>
      ) : (
        <dl className="kv" aria-live="polite">
          <dt>{s.cameraLine}</dt>
          <dd>
            <TruncatedText text={orUnavailable(status.camera.modelName)} />
          </dd>
          <dt>{s.firmwareLine}</dt>
          <dd>{orUnavailable(status.firmwareVersion)}</dd>
          <dt>{s.serialLine}</dt>
          <dd>
            <TruncatedText text={orUnavailable(status.serialNumber)} />
          </dd>
          <dt>{s.batteryLine}</dt>
          <dd>
            <span>{batteryName(status.battery)}</span>
            <BatteryIcon level={status.battery?.level} />
          </dd>
        </dl>
      )}
    </section>
  );
}

function StorageRow({ storage, index, busy, onSelect }: { storage: CameraStorage; index: number; busy: boolean; onSelect: () => void }) {
  const percent = usagePercent(storage);
  return (
    <li className="row storage-row" data-storage={storage.name}>
      <span className="storage-row__id">
        <HardDrive aria-hidden="true" />
        <span aria-hidden="true">{index + 1}</span>
        <span className="sr-only">{fillTemplate(strings().device.storageLabel, { n: index + 1 })}</span>
      </span>
      <span className="row__main">
        <span className="row__sub">{storageLine(storage)}</span>
      </span>
      {storage.isViewed ? null : (
        <Button size="sm" variant="secondary" busy={busy} onClick={onSelect}>
          {strings().device.switchTo}
        </Button>
      )}
      <div className="usage" aria-hidden="true">
        <div className="usage__fill" style={{ width: `${percent}%` }} />
      </div>
    </li>
  );
}

/** Selecting a storage may wait seconds behind the camera's event poll: the
 * row shows that it is busy from the click until the selection settles. */
export type SelectStorage = (name: string) => Promise<unknown> | void;

export function DevicePanel({ status, onSelectStorage }: { status: CameraStatus | null; onSelectStorage: SelectStorage }) {
  const storages = status?.storages ?? [];
  // The storage being selected, and what ends the wait: the returned promise
  // settling, or (without one) the next status.
  const [pending, setPending] = useState<{ name: string; statusAtClick: CameraStatus | null; untilStatus: boolean } | null>(null);
  useEffect(() => {
    if (pending?.untilStatus && pending.statusAtClick !== status) setPending(null);
  }, [pending, status]);
  const select = (name: string) => {
    if (pending !== null) return;
    const done = onSelectStorage(name);
    setPending({ name, statusAtClick: status, untilStatus: !done });
    if (done) void Promise.resolve(done).finally(() => setPending((p) => (p?.name === name ? null : p)));
  };
  return (
    <div className="cols">
      <div>
        <InfoCard status={status} />
      </div>
      <div>
        <section className="card" data-testid="storage-list">
          {storages.length === 0 ? (
            <p className="muted">{strings().device.noStorages}</p>
          ) : (
            <ul className="list">
              {storages.map((storage, index) => (
                <StorageRow key={storage.name} storage={storage} index={index} busy={pending?.name === storage.name} onSelect={() => select(storage.name)} />
              ))}
            </ul>
          )}
        </section>
      </div>
    </div>
  );
}
