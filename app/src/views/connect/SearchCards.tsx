// Before a connection: the searching card, and the none-found card with the
// address form where discovery is not automatic.
import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { strings } from "../../strings";
import { Button } from "../common/Button";
import { CameraArt } from "./CameraArt";
import { Radar } from "./Radar";

function Hints() {
  const s = strings().connect;
  return (
    <p className="hint">
      {s.hint1}
      <br />
      {s.hint2}
    </p>
  );
}

export function SearchingCard() {
  return (
    <section className="card search-card" data-testid="searching">
      <Radar />
      <span className="sr-only" role="status">
        {strings().connect.searching}
      </span>
      <Hints />
    </section>
  );
}

export interface NoneFoundProps {
  canAutoDiscover: boolean;
  rememberedAddress: string | null;
  onDiscover: (address: string | null) => void;
}

export function NoneFoundCard({ canAutoDiscover, rememberedAddress, onDiscover }: NoneFoundProps) {
  const s = strings().connect;
  const [address, setAddress] = useState(rememberedAddress ?? "");
  const submit = () => {
    const trimmed = address.trim();
    onDiscover(trimmed === "" ? null : trimmed);
  };
  return (
    <section className="card none-found" data-testid="none-found">
      <CameraArt veiled />
      <div className="none-found__row">
        <span>{s.empty}</span>
        <Button size="sm" variant="secondary" aria-label={s.retry} title={s.retry} onClick={submit}>
          <RefreshCw aria-hidden="true" />
        </Button>
      </div>
      {canAutoDiscover ? null : (
        <form
          className="address-form"
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
        >
          <label>
            {s.addressLabel}
            <input
              type="text"
              inputMode="decimal"
              autoComplete="off"
              autoCorrect="off"
              spellCheck={false}
              placeholder={s.addressPlaceholder}
              value={address}
              onChange={(event) => setAddress(event.target.value)}
            />
          </label>
          <Button type="submit" variant="primary">
            {s.addressFind}
          </Button>
        </form>
      )}
      <Hints />
    </section>
  );
}
