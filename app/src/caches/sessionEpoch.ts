// The session epoch: raised when the preview cache's camera changes and when
// the memory previews are cleared. Work begun under an older epoch is dropped.

export interface SessionEpoch {
  current(): number;
  raise(): number;
}

export function createSessionEpoch(): SessionEpoch {
  let epoch = 0;
  return {
    current: () => epoch,
    raise: () => (epoch += 1),
  };
}
