// How far two pictures of the page differ: the greatest difference in a colour channel (of 255), the
// root mean square over all colour channels (a fraction of 255) and how many pixels differ by more
// than 4 in a channel. Decoded in a blank page of the bench's browser, so no picture library is needed.

export async function pictureDifference(bench, first, second) {
  const page = await bench.browser.newPage();   // its own context, closed with it
  try {
    return await page.evaluate(async ([a, b]) => {
      const pixels = async (base64) => {
        const image = new Image();
        image.src = 'data:image/png;base64,' + base64;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        return { width: image.width, height: image.height, data: context.getImageData(0, 0, image.width, image.height).data };
      };
      const [x, y] = await Promise.all([pixels(a), pixels(b)]);
      if (x.width !== y.width || x.height !== y.height) return { size: [x.width, x.height, y.width, y.height] };
      let max = 0;
      let squares = 0;
      let overFour = 0;
      for (let pixel = 0; pixel < x.data.length; pixel += 4) {
        let most = 0;
        for (let i = pixel; i < pixel + 3; ++i) {
          const difference = Math.abs(x.data[i] - y.data[i]);
          most = Math.max(most, difference);
          squares += difference * difference;
        }
        max = Math.max(max, most);
        if (most > 4) ++overFour;
      }
      return { max, rms: Math.sqrt(squares / (x.data.length * 0.75)) / 255, overFour };
    }, [first.toString('base64'), second.toString('base64')]);
  } finally {
    await page.close();
  }
}
