// Deleting the selected files on the camera: the run follows the channel's
// messages into the model, and what left the camera leaves the caches too.

import { normalizeError, type AppErrorKind } from "../bridge";
import { goneFromCamera } from "../domain/contentDelete";
import { selectedPaths } from "../domain/contentDerived";
import type { ContentContext } from "./contentManagerContext";
import type { DirectoryLoader } from "./contentManagerLoading";
import type { PreviewPipeline } from "./contentManagerPipeline";

export async function deleteSelected(ctx: ContentContext, pipeline: PreviewPipeline, loader: DirectoryLoader): Promise<void> {
  const { contents, previewCache, contentInfoCache, shell } = ctx.deps;
  const paths = selectedPaths(ctx.state);
  if (paths.length === 0) return;
  ctx.dispatch({ type: "deleteBegan", paths });
  let started = true;
  let errorKind: AppErrorKind | null = null;
  try {
    await contents.deleteContents(paths, (event) => ctx.dispatch({ type: "deleteEvent", event }));
  } catch (error) {
    errorKind = normalizeError(error).kind;
    // A call that ends in an error after files were reported did start.
    started = ctx.state.delete.entries.length > 0;
    ctx.dispatch({ type: "deleteRejected", errorKind });
  }
  const deleted = goneFromCamera(ctx.state.delete);
  for (const path of deleted) previewCache.forget(path);
  pipeline.forget(deleted);
  contentInfoCache.deleteMany(deleted);
  ctx.dispatch({ type: "deleteSettled", paths: deleted });
  shell.reportDeletion({ started, errorKind });
  if (started) void loader.loadDirectory(ctx.state.directory, { paging: false });
}
