// The two codec extensions: installed ones say so, open ones link to their page.
import type { CodecComponent } from "../../bridge";
import { strings } from "../../strings";

export interface CodecRow {
  component: "heif" | "hevc";
  installed: boolean;
}

function Link({ text, onOpen }: { text: string; onOpen: () => void }) {
  return (
    <a
      role="button"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onOpen();
        }
      }}
    >
      {text}
    </a>
  );
}

export function CodecList({ rows, onOpen }: { rows: readonly CodecRow[]; onOpen: (component: CodecComponent) => void }) {
  const s = strings().settings;
  return (
    <ul className="codec-list">
      {rows.map((row) => (
        <li key={row.component}>
          {row.component === "heif" ? (
            row.installed ? (
              s.codecHeifDone
            ) : (
              <Link text={s.codecHeifTodo} onOpen={() => onOpen("heif")} />
            )
          ) : row.installed ? (
            s.codecHevcDone
          ) : (
            <>
              <Link text={s.codecHevcOemTodo} onOpen={() => onOpen("hevc-oem")} /> {s.codecOr}{" "}
              <Link text={s.codecHevcGeneralTodo} onOpen={() => onOpen("hevc")} />
            </>
          )}
        </li>
      ))}
    </ul>
  );
}
