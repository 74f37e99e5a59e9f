// Keyboard-only walking for the browser tests: Tab from the top of the page
// until focus is on a photo tile the caller accepts.

/** The path of the photo tile whose button has the focus, or null. */
export function focusedTile(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    return el?.classList.contains("tile__media") && el.closest(".day-section") ? el.closest(".tile").dataset.path : null;
  });
}

/** Tabs from the top until a photo tile (for which `accept(path)` holds) has the focus; its path, or null. */
export async function tabToTile(page, accept = () => true, limit = 60) {
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press("Tab");
    const path = await focusedTile(page);
    if (path && accept(path)) return path;
  }
  return null;
}
