// When a press on the tip card opens its menu: a long touch (450 ms, at most
// 10 px of movement), a click that is not the echo of a long press, and no
// second press within 200 ms of the previous one.

export const LONG_PRESS_MS = 450;
export const MOVE_LIMIT_PX = 10;
export const CLICK_AFTER_LONG_PRESS_MS = 800;
export const PRESS_DEBOUNCE_MS = 200;

export interface PressState {
  start: { x: number; y: number; at: number } | null;
  lastPressAt: number | null;
  longPressAt: number | null;
}

export const initialPress: PressState = { start: null, lastPressAt: null, longPressAt: null };

/** A new press; null when it comes too soon after the previous one. */
export function pressStarted(state: PressState, x: number, y: number, now: number): PressState | null {
  if (state.lastPressAt !== null && now - state.lastPressAt < PRESS_DEBOUNCE_MS) return null;
  return { ...state, start: { x, y, at: now }, lastPressAt: now };
}

/** Whether the press survives a move to (x, y). */
export function pressHolds(state: PressState, x: number, y: number): boolean {
  if (!state.start) return false;
  return Math.hypot(x - state.start.x, y - state.start.y) <= MOVE_LIMIT_PX;
}

/** Whether a click should toggle the menu (not the click that follows a long press). */
export function clickToggles(state: PressState, now: number): boolean {
  return state.longPressAt === null || now - state.longPressAt > CLICK_AFTER_LONG_PRESS_MS;
}
