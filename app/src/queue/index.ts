// The application's one camera request queue with its gate and queued facades.

import { cameraApi, contentsApi } from "../bridge";
import { systemClock, type Clock } from "../domain/clock";
import { createCameraQueue, createExclusiveGate, type CameraQueue, type ExclusiveGate } from "./cameraQueue";
import { queuedCameraApi, queuedContentsApi, type QueuedCameraApi, type QueuedContentsApi } from "./queuedApis";

export * from "./cameraQueue";
export * from "./queuedApis";

export interface CameraQueueSet {
  queue: CameraQueue;
  gate: ExclusiveGate;
  /** Reads go through this; it waits while a deletion holds the queue. */
  readQueue: CameraQueue;
  cameraApi: QueuedCameraApi;
  contentsApi: QueuedContentsApi;
}

/** A queue with its gate and facades over the given (or the bridge's) facades. */
export function createCameraQueueSet(options: {
  clock: Clock;
  cameraApi?: typeof cameraApi;
  contentsApi?: typeof contentsApi;
}): CameraQueueSet {
  const queue = createCameraQueue({ clock: options.clock });
  const gate = createExclusiveGate(queue);
  return {
    queue,
    gate,
    readQueue: gate.readQueue,
    cameraApi: queuedCameraApi(gate, options.cameraApi ?? cameraApi),
    contentsApi: queuedContentsApi(gate, options.contentsApi ?? contentsApi),
  };
}

let shared: CameraQueueSet | null = null;

/** The one queue of the application, made on first use. */
export function appCameraQueue(): CameraQueueSet {
  shared ??= createCameraQueueSet({ clock: systemClock });
  return shared;
}
