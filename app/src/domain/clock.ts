// Time as the pure modules see it: injected, so tests drive it by hand.
export interface Clock {
  now(): number;
}

export const systemClock: Clock = { now: () => Date.now() };
