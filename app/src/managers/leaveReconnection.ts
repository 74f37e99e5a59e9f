// Cancelling the reconnection with the unfinished job discarded. The camera
// manager hears of the user's choice first, so a heal step in flight neither
// takes the session back nor resumes the job while the discard is on its way.
import type { CameraManager } from "./cameraManager";
import type { ExportManager } from "./exportManager";

export async function leaveReconnection(
  camera: Pick<CameraManager, "disconnect">,
  exporter: Pick<ExportManager, "unfinished" | "discard">,
): Promise<void> {
  const discard = exporter.unfinished() > 0;
  const leaving = camera.disconnect().catch(() => undefined);
  if (discard) await exporter.discard().catch(() => undefined);
  await leaving;
}
