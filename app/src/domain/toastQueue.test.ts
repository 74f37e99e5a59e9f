import { describe, expect, it } from "vitest";
import { toastQueue, type Toast, type ToastAction } from "./toastQueue";

const run = (actions: ToastAction[], start: Toast[] = []) => actions.reduce(toastQueue, start);
const push = (text: string, tone: "info" | "error" = "info"): ToastAction => ({ type: "push", text, tone });

describe("toastQueue", () => {
  it.each([
    { name: "two identical texts in a row show once", actions: [push("a"), push("a")], want: [{ id: 1, text: "a", tone: "info" }] },
    { name: "a different text replaces the shown toast", actions: [push("a"), push("b", "error")], want: [{ id: 2, text: "b", tone: "error" }] },
    { name: "dismissing the shown toast empties the queue", actions: [push("a"), { type: "dismiss", id: 1 } as ToastAction], want: [] },
    { name: "dismissing an id that left already changes nothing", actions: [push("a"), push("b"), { type: "dismiss", id: 1 } as ToastAction], want: [{ id: 2, text: "b", tone: "info" }] },
    { name: "after the queue empties the same text shows again", actions: [push("a"), { type: "dismiss", id: 1 } as ToastAction, push("a")], want: [{ id: 1, text: "a", tone: "info" }] },
  ])("$name", ({ actions, want }) => {
    expect(run(actions)).toEqual(want);
  });

  it("a new toast takes the id one above the highest present", () => {
    expect(run([push("c")], [{ id: 7, text: "x", tone: "info" }])).toEqual([{ id: 8, text: "c", tone: "info" }]);
  });
});
