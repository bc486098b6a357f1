import { INFO, openPage, startBench } from './harness.mjs';
import { CHANGELOG, NEWS, PROMO, gameSettings } from './fixtures.mjs';
const bench = await startBench();
for (const lang of ['en', 'tr']) for (const viewport of [{ width: 1000, height: 640 }, { width: 880, height: 580 }]) {
  const page = await openPage(bench, { viewport, storage: { dmr_lang: lang }, replies: {
    get_info: { reply: { ...INFO, language: lang } }, get_changelog: { reply: CHANGELOG }, get_promo: { reply: PROMO },
    get_store_items: { reject: 'x' }, get_news: { reply: NEWS }, get_game_settings: { reply: gameSettings() } } });
  await page.untilStarted();
  const tag = `${lang}-${viewport.width}`;
  for (const tab of ['highlights', 'shop', 'news']) { await page.page.click(`.tab[data-tab="${tab}"]`); await page.shot(`probe-${tag}-${tab}`); }
  await page.page.click('#option');
  for (const p of ['game', 'display', 'graphics', 'effects', 'sound', 'controls']) { await page.page.click(`.side-tab[data-page="${p}"]`); await page.shot(`probe-${tag}-set-${p}`); }
  console.log(tag, page.faults);
  await page.context.close();
}
await bench.close();
