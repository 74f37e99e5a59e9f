// The string table and the formatting helpers, as the views use them.
export { STRINGS, strings, type StringTable } from "./table";
export { fillTemplate, templateParts, type TemplatePart, type TemplateValues } from "./template";
export { formatBytes, sizeOrUnavailable, gigabytes } from "./bytes";
export {
  ownText,
  unavailableText,
  errorKindText,
  errorText,
  deleteOutcomeText,
  failureReasonText,
  fileOutcomeText,
  themeText,
  mediaTypeText,
  formatTagLabel,
} from "./lookup";
export { progressPercent, usagePercent, type StorageSpace } from "./percent";
export {
  batteryName,
  batteryLevelText,
  cameraModelLine,
  capacityText,
  fileCountText,
  storageLine,
  type BatteryFacts,
  type StorageFacts,
} from "./device";
export { exportSummaryText, fileNameOf, targetText, type OutcomeOf, type TargetLike } from "./exportText";
export { deletionResultText, type DeletionEntry, type DeletionResult } from "./deletion";
