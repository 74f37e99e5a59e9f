export * from "./api";
export { backendCommands, type BackendCommands } from "./commands";
export { normalizeError, type BackendError, type AppErrorKind } from "./errors";
export { decodeImageFrame, splitImageFrame, type FrameSource } from "./frame";
export { detectTransport, installTransport, activeTransport, type TransportKind } from "./bridge";
export { Channel, IpcCore, type Transport, type Unlisten, type Wire } from "./transport";
export { createWebKitTransport } from "./webkit";
export { createHttpTransport } from "./http";
export type * from "./types";
