// @vitest-environment happy-dom
import { StrictMode, act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { camera, scriptedCamera, statusOf } from "./cameraManager.test-support";
import { useCameraManager } from "./cameraManagerHook";
import type { CameraManager } from "./cameraManager";

beforeEach(() => {
  vi.useFakeTimers();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
afterEach(() => {
  vi.useRealTimers();
});

it("runs one set of timers under strict mode and stops them when unmounted", async () => {
  const cam = scriptedCamera();
  cam.script("discovery_capabilities", { value: true });
  cam.script("discover_cameras", { value: [camera("a")] });
  cam.script("connect_camera", { value: statusOf("a") });
  cam.script("poll_events", { value: { added: [], deleted: [], updated: [] } });
  cam.script("watch_events", { value: { added: [], deleted: [], updated: [] } });
  // The hook makes its own manager from the scripted camera's dependencies.
  let seen: { manager: CameraManager; phase: string } | null = null;
  function Probe() {
    const { manager, state } = useCameraManager(cam.deps);
    seen = { manager, phase: state.session ? "connected" : "other" };
    return null;
  }
  const root = createRoot(document.createElement("div"));
  await act(async () => {
    root.render(
      <StrictMode>
        <Probe />
      </StrictMode>,
    );
  });
  await act(async () => {
    const found = seen!.manager.discover();
    await vi.advanceTimersByTimeAsync(50);
    await found;
    const connected = seen!.manager.connectTo("a");
    await vi.advanceTimersByTimeAsync(50);
    await connected;
  });
  expect(seen!.phase).toBe("connected");
  cam.calls.length = 0;
  await act(async () => {
    await vi.advanceTimersByTimeAsync(3000);
  });
  expect(cam.names()).toEqual(["watch_events"]);
  act(() => root.unmount());
  cam.calls.length = 0;
  await vi.advanceTimersByTimeAsync(30_000);
  expect(cam.names()).toEqual([]);
});
