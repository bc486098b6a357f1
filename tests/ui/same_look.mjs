// Pictures of the page at one moment of its loops, to compare two versions of the page by eye (not
// a test): the same start-up, the same random numbers for the embers, every endless loop shown at
// the same time of its run and the entrances finished, at the window's size and at its minimum.
//
//   node tests/ui/same_look.mjs <page export folder> <name> [<earlier name>]
//                                 e.g. one export of the page before a change and one after it; with
//                                 an earlier name, each picture is compared with that one's
// A page export folder is what export_page writes (files/ and policy.txt); an older page's files
// can be laid out with cmake -P cmake/StagePage.cmake and given the current policy.txt.
// Pictures: <artifacts>/look/<name>-<width>x<height>-<moment>.png. The comparison prints, for each
// picture, the greatest difference in a colour channel (of 255), the root mean square over all
// channels and the number of pixels that differ by more than 4 in a channel.

import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const [folder, name, earlier] = process.argv.slice(2);
if (!folder || !name) throw new Error('usage: node same_look.mjs <page export folder> <name> [<earlier name>]');
process.env.DUNMARRA_PAGE_EXPORT = resolve(folder);
const { ARTIFACTS, openPage, startBench } = await import('./harness.mjs');
const { pictureDifference } = await import('./pictures.mjs');

const SIZES = [{ width: 1000, height: 640 }, { width: 880, height: 580 }];
// Moments of the loops (ms since they began): the rays and the fog near their middle, the sheen
// crossing the title, the pennants bent, the crest up.
const MOMENTS = [3000, 14300];

// The same random numbers in every page: a small seeded generator in place of Math.random.
function seedRandom() {
  let seed = 20260115;
  Math.random = () => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return seed / 4294967296;
  };
}

const out = join(ARTIFACTS, 'look');
mkdirSync(out, { recursive: true });
const bench = await startBench();
try {
  for (const viewport of SIZES) {
    for (const moment of MOMENTS) {
      const page = await openPage(bench, { viewport, reducedMotion: false });
      await page.page.addInitScript(seedRandom);
      await page.page.reload();
      await page.untilStarted();
      // The embers move with the page's clock; the style sheet's loops are set to the moment.
      await page.tick(moment);
      await page.evaluate(async (at) => {
        await document.fonts.ready;
        await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
        for (const animation of document.getAnimations()) {
          if (animation.effect.getTiming().iterations === Infinity) {
            animation.pause();
            animation.currentTime = at;
          } else {
            animation.finish();
          }
        }
      }, moment);
      const picture = (who) => join(out, `${who}-${viewport.width}x${viewport.height}-${moment}.png`);
      const path = picture(name);
      await page.page.screenshot({ path });
      if (earlier && existsSync(picture(earlier))) {
        const { max, rms, overFour } = await pictureDifference(bench, readFileSync(picture(earlier)), readFileSync(path));
        console.log(`${path}: against ${earlier}, at most ${max}/255 in a channel, RMS ${(100 * rms).toFixed(2)}%, `
          + `${overFour} pixels beyond 4/255`);
      } else {
        console.log(path);
      }
      await page.close();
    }
  }
} finally {
  await bench.close();
}
