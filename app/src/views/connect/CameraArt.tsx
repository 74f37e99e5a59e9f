// Our own line drawing of a camera; veiled (grey under a surface veil) while
// the camera is away, with whatever should sit on top of the veil.
import type { ReactNode } from "react";

export function CameraArt({ veiled = false, children }: { veiled?: boolean; children?: ReactNode }) {
  return (
    <div className={veiled ? "camera-art camera-art--veiled" : "camera-art"} aria-hidden={children ? undefined : true}>
      <svg viewBox="0 0 120 92" fill="none" stroke="currentColor" strokeWidth="4" strokeLinejoin="round" aria-hidden="true">
        <path d="M14 26h20l7-11h38l7 11h20a8 8 0 0 1 8 8v42a8 8 0 0 1-8 8H14a8 8 0 0 1-8-8V34a8 8 0 0 1 8-8z" />
        <circle cx="60" cy="54" r="19" />
        <circle cx="60" cy="54" r="10" strokeWidth="3" />
        <path d="M20 36h10" strokeLinecap="round" />
        <circle cx="96" cy="38" r="3" fill="currentColor" stroke="none" />
      </svg>
      {children ? <div className="camera-art__over">{children}</div> : null}
    </div>
  );
}
