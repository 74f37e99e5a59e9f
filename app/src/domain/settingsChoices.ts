// The choices the settings overlay shows: the stored theme preference and the
// state of the picture-codec block.

/** "system" follows the system's dark preference. */
export type ThemeChoice = "system" | "light" | "dark";

export type CodecBlockState = "checking" | "androidUnsupported" | "both" | "rows";
