// Browser scenario against the simulated camera: discover, connect, list a
// folder, show a thumbnail, delete with progress messages before the reply.
export async function run({ page, check, expect }) {

  await check("the page discovers and connects to the camera", async () => {
    const status = await page.evaluate(async () => {
      const camera = window.__kovaDev.api.cameraApi;
      const cameras = await camera.discover();
      if (!cameras.length) throw new Error("no camera found");
      return camera.connect(cameras[0].udn);
    });
    expect(status, "no status");
  });

  let files = [];
  await check("a folder is listed through the bridge", async () => {
    files = await page.evaluate(async () => {
      const contents = window.__kovaDev.api.contentsApi;
      // Walk down from the root until a folder with files appears.
      let items = await contents.list(null);
      for (let depth = 0; depth < 4; depth += 1) {
        const photos = items.filter((i) => !i.isDirectory && /\.jpe?g$/i.test(i.path));
        if (photos.length) return photos.map((i) => i.path);
        const dir = items.find((i) => i.isDirectory);
        if (!dir) break;
        items = await contents.list(dir.path);
      }
      return [];
    });
    expect(files.length > 0, "no JPEG found on the card");
  });

  await check("a thumbnail frame shows as an image of non-zero size", async () => {
    const size = await page.evaluate(async (path) => {
      const image = await window.__kovaDev.api.contentsApi.thumbnail(path);
      const img = document.createElement("img");
      img.src = image.url;
      document.body.appendChild(img);
      await img.decode();
      return { w: img.naturalWidth, h: img.naturalHeight, rotation: image.rotation };
    }, files[0]);
    expect(size.w > 0 && size.h > 0, `natural size ${JSON.stringify(size)}`);
  });

  await check("deletion progress messages arrive before the deletion's reply", async () => {
    const order = await page.evaluate(async (path) => {
      const seen = [];
      await window.__kovaDev.api.contentsApi.deleteContents([path], (event) => seen.push(event.event));
      seen.push("reply");
      return seen;
    }, files[files.length - 1]);
    const reply = order.indexOf("reply");
    expect(order.includes("fileDone") && order.indexOf("fileDone") < reply, `order ${JSON.stringify(order)}`);
    expect(order.includes("finished") && order.indexOf("finished") < reply, `order ${JSON.stringify(order)}`);
  });
}
