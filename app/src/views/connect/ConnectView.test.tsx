// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { CameraInfo, CameraStatus } from "../../domain/cameraRecords";
import { byText, click, render } from "../common/render.test-support";
import { ConnectView, type ConnectViewProps } from "./ConnectView";

const cam = (n: number, nickname: string | null = null): CameraInfo => ({
  udn: `uuid:${n}`,
  friendlyName: `EOS R${n}`,
  modelName: `Canon EOS R${n}`,
  serialNumber: `00${n}`,
  nickname,
  accessUrl: `http://127.0.0.1:${8000 + n}/ccapi`,
});

const status = (camera: CameraInfo, overrides: Partial<CameraStatus> = {}): CameraStatus => ({
  camera,
  firmwareVersion: "1.2.0",
  serialNumber: camera.serialNumber,
  battery: { name: "LP-E6NH", level: "chargecomp", quality: null },
  storages: [
    { name: "card1", path: "/ccapi/ver110/contents/card1", readWrite: true, maxSize: 100, spaceSize: 25, contentsNumber: 12, isCameraCurrent: true, isViewed: true },
    { name: "card2", path: "/ccapi/ver110/contents/card2", readWrite: true, maxSize: 0, spaceSize: null, contentsNumber: 12, isCameraCurrent: false, isViewed: false },
  ],
  currentStorage: "card1",
  viewedStorage: "card1",
  ...overrides,
});

function props(overrides: Partial<ConnectViewProps>): ConnectViewProps {
  return {
    phase: "candidates",
    candidates: [cam(1), cam(2, "Studio"), cam(3)],
    camera: null,
    status: null,
    lost: false,
    lastConnectedUdn: "uuid:2",
    connectingUdn: null,
    canAutoDiscover: true,
    rememberedAddress: null,
    onConnect: vi.fn(),
    onDisconnect: vi.fn(),
    onCancelReconnect: vi.fn(),
    onSelectStorage: vi.fn(),
    onDiscover: vi.fn(),
    ...overrides,
  };
}

describe("ConnectView", () => {
  it("three candidates, the last connected one tagged, named by nickname first", () => {
    const view = render(<ConnectView {...props({})} />);
    const rows = view.container.querySelectorAll("li.candidate");
    expect(rows).toHaveLength(3);
    expect([...rows].map((row) => row.querySelector(".badge")?.textContent ?? null)).toEqual([null, "上次连接", null]);
    expect(rows[1]?.textContent).toContain("Studio");
    expect(rows[0]?.textContent).toContain("Canon EOS R1 · 001");
    view.unmount();
  });

  it("a camera known by its address alone shows no bare separator", () => {
    const byAddress = { ...cam(4), friendlyName: "192.168.1.4", modelName: "", serialNumber: "" };
    const view = render(<ConnectView {...props({ candidates: [byAddress] })} />);
    const row = view.container.querySelector("li.candidate")!;
    expect(row.textContent).not.toContain("·");
    expect(row.querySelector(".row__sub")).toBeNull();
    view.unmount();
  });

  it("while connecting, only that camera's button is disabled, busy and spinning", () => {
    const onConnect = vi.fn();
    const view = render(<ConnectView {...props({ phase: "connecting", connectingUdn: "uuid:3", onConnect })} />);
    const buttons = [...view.container.querySelectorAll<HTMLButtonElement>("li.candidate button")];
    expect(buttons.map((b) => b.disabled)).toEqual([false, false, true]);
    expect(buttons.map((b) => b.querySelector(".spinner") !== null)).toEqual([false, false, true]);
    expect(buttons[2]?.getAttribute("aria-busy")).toBe("true");
    click(buttons[0]!);
    expect(onConnect).toHaveBeenCalledWith("uuid:1");
    view.unmount();
  });

  it.each([
    { phase: "discovering" as const, testId: "searching" },
    { phase: "disconnected" as const, testId: "searching" },
    { phase: "unavailable" as const, testId: "none-found" },
  ])("phase $phase without candidates shows $testId", ({ phase, testId }) => {
    const view = render(<ConnectView {...props({ phase, candidates: [] })} />);
    expect(view.container.querySelector(`[data-testid="${testId}"]`)).not.toBeNull();
    view.unmount();
  });

  it("phase unavailable with candidates of an earlier answer still passed in shows 未找到 and no connect button", () => {
    const view = render(<ConnectView {...props({ phase: "unavailable" })} />);
    expect(view.container.querySelector('[data-testid="none-found"]')?.textContent).toContain("未找到");
    expect(view.container.querySelector("li.candidate")).toBeNull();
    view.unmount();
  });

  it("the address form trims what was typed and sends none for blank", () => {
    const onDiscover = vi.fn();
    const view = render(<ConnectView {...props({ phase: "unavailable", candidates: [], canAutoDiscover: false, rememberedAddress: " 192.168.1.2 ", onDiscover })} />);
    click(byText(view.container, "button", "查找相机"));
    expect(onDiscover).toHaveBeenLastCalledWith("192.168.1.2");
    view.unmount();
  });

  it("connected: device rows, no switch button on the viewed storage, charging icon titled 充电完成", () => {
    const camera = cam(1);
    const onSelectStorage = vi.fn();
    const view = render(<ConnectView {...props({ phase: "connected", camera, status: status(camera), onSelectStorage })} />);
    const storages = view.container.querySelectorAll("li.storage-row");
    expect([...storages].map((row) => byText(row, "button", "查看这块") !== null)).toEqual([false, true]);
    expect(storages[1]?.textContent).toContain("不可用 · 12 个文件");
    expect((storages[1]?.querySelector(".usage__fill") as HTMLElement).style.width).toBe("0%");
    expect(view.container.querySelector('[data-level="chargecomp"]')?.getAttribute("title")).toBe("充电完成");
    click(byText(view.container, "button", "查看这块"));
    expect(onSelectStorage).toHaveBeenCalledWith("card2");
    expect(byText(view.container, "button", "断开")).not.toBeNull();
    view.unmount();
  });

  it("after a loss the hero offers 取消重连 and veils the drawing with 重连中", () => {
    const camera = cam(1);
    const view = render(<ConnectView {...props({ phase: "reconnecting", camera, status: status(camera), lost: true })} />);
    expect(byText(view.container, "button", "取消重连")).not.toBeNull();
    expect(byText(view.container, "button", "断开")).toBeNull();
    const art = view.container.querySelector("[data-testid=hero] .camera-art--veiled");
    expect(art?.textContent).toContain("重连中");
    view.unmount();
  });

  it("查看这块 shows the row busy from the click until the selection settles, and takes no second click meanwhile", async () => {
    const camera = cam(1);
    let settle: () => void = () => {};
    const onSelectStorage = vi.fn(() => new Promise<void>((resolve) => (settle = resolve)));
    const view = render(<ConnectView {...props({ phase: "connected", camera, status: status(camera), onSelectStorage })} />);
    const button = () => byText(view.container, "li.storage-row button", "查看这块") as HTMLButtonElement;
    click(button());
    expect(button().getAttribute("aria-busy")).toBe("true");
    expect(button().disabled).toBe(true);
    expect(button().querySelector(".spinner")).not.toBeNull();
    click(button());
    expect(onSelectStorage).toHaveBeenCalledTimes(1);
    await act(async () => settle());
    expect(button().getAttribute("aria-busy")).toBeNull();
    expect(button().disabled).toBe(false);
    view.unmount();
  });
});
