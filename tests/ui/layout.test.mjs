// The page's layout at the window's start size and at its minimum: everything inside the window,
// nothing overlapping or cut, only the lists scroll; checking mode, long texts and reduced motion.
// Each state leaves a screenshot in build/<config>/artifacts/ui for a person to look at.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { INFO, openPage, startBench } from './harness.mjs';
import { SITE, boardShown, gameSettings } from './fixtures.mjs';

let bench;
before(async () => { bench = await startBench(); });
after(() => bench.close());

const SIZES = [{ width: 1000, height: 640 }, { width: 880, height: 580 }];

// Geometry problems of the frame as text, found in the page.
function layoutProblems() {
  // The final look: entrance animations and loops would shift the boxes while they run.
  for (const animation of document.getAnimations()) animation.cancel();
  const problems = [];
  const box = (element) => element.getBoundingClientRect();
  const name = (element) => element.id || element.className.baseVal || element.className;
  const inside = (element, outer) => {
    const a = box(element);
    const b = outer ? box(outer) : { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    if (a.left < b.left - 0.5 || a.top < b.top - 0.5 || a.right > b.right + 0.5 || a.bottom > b.bottom + 0.5) {
      problems.push(`${name(element)} outside ${outer ? name(outer) : 'the window'} (${[a.top, a.bottom, b.top, b.bottom].map(Math.round)})`);
    }
  };
  const apart = (elements) => {
    for (let i = 0; i < elements.length; ++i) {
      for (let j = i + 1; j < elements.length; ++j) {
        const a = box(elements[i]);
        const b = box(elements[j]);
        if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) {
          problems.push(`${name(elements[i])} overlaps ${name(elements[j])}`);
        }
      }
    }
  };
  const all = (selector) => [...document.querySelectorAll(selector)].filter((element) => element.offsetParent !== null);

  if (document.scrollingElement.scrollHeight > innerHeight || document.scrollingElement.scrollWidth > innerWidth) {
    problems.push('the page scrolls');
  }
  const regions = all('.top, .hero, .side, .dock');
  regions.forEach((region) => inside(region));
  apart(regions);
  all('.hero > *').forEach((child) => inside(child, document.querySelector('.hero')));
  apart(all('.hero > *'));
  apart([...all('.top__right .icon-btn'), document.querySelector('.lang')]);
  apart([...all('.dock > .progress, .actions > .btn')]);
  all('.actions > .btn').forEach((button) => inside(button));
  apart(all('.side > .card'));
  all('.side > .card').forEach((card) => inside(card, document.querySelector('.side')));
  apart(all('.tab'));
  for (const element of all('.btn, .tab, .icon-btn, .hero__links button, .eyebrow, .hero__title span, .checks__title')) {
    if (element.scrollWidth > element.clientWidth + 1) problems.push(`${name(element)} "${element.textContent.trim()}" is cut`);
  }
  return problems;
}

for (const size of SIZES) {
  test(`at ${size.width} x ${size.height} the frame fits the window and nothing overlaps`, async () => {
    const page = await openPage(bench, { viewport: size });
    await page.untilStarted();
    await page.shot(`start-${size.width}x${size.height}`);
    assert.deepEqual(await page.evaluate(layoutProblems), []);

    await page.evaluate(() => {
      setChecksOpen(true);
      const states = { launcher: ['ok', 'Up to date'], files: ['run', 'Downloading 412.5 MB'], accounts: ['fail', 'Website down'] };
      for (const [check, [value, detail]] of Object.entries(states)) {
        const row = document.querySelector(`.check[data-check="${check}"]`);
        row.dataset.state = value;
        row.querySelector('.check__detail').textContent = detail;
      }
      setPhase('Downloading updates…', '12 / 40 files · 412.5 MB / 1.20 GB · 8.4 MB/s');
      setBar(0.42);
      setMessage('The download server is having trouble (error 503). Try again in a few minutes.', 'error');
      setUpdateNote('Update 4.13 available, it will install when you close the game.');
    });
    await page.shot(`checking-${size.width}x${size.height}`);
    assert.deepEqual(await page.evaluate(layoutProblems), []);
    const checking = await page.evaluate(() => {
      const side = ui.side.getBoundingClientRect();
      const card = ui.checks.getBoundingClientRect();
      return {
        board: getComputedStyle($('board')).display,
        fills: Math.abs(card.height - side.height) < 1,
        foot: getComputedStyle(document.querySelector('.checks__foot')).display,
      };
    });
    assert.deepEqual(checking, { board: 'none', fills: true, foot: 'flex' });
    await page.close();
  });
}

test('at the minimum size the top bar shows icons only, the crest shrinks and the shop has two columns', async () => {
  const measure = (page) => page.evaluate(() => {
    selectTab('shop');
    const crest = document.querySelector('.hero__crest');
    return {
      labels: [...document.querySelectorAll('.top__right .icon-btn span')].map((label) => getComputedStyle(label).display !== 'none'),
      crest: crest.getBoundingClientRect().width,
      crestGap: getComputedStyle(crest).marginBottom,
      linksGap: getComputedStyle(document.querySelector('.hero__links')).marginTop,
      shopColumns: getComputedStyle($('shop')).gridTemplateColumns.split(' ').length,
    };
  });
  const small = await openPage(bench, { viewport: { width: 880, height: 580 } });
  await small.untilStarted();
  assert.deepEqual(await measure(small), { labels: [false, false, false], crest: 116, crestGap: '8px', linksGap: '10px', shopColumns: 2 });
  await small.close();
  const large = await openPage(bench, { viewport: { width: 1000, height: 640 } });
  await large.untilStarted();
  assert.deepEqual(await measure(large), { labels: [true, true, true], crest: 160, crestGap: '14px', linksGap: '18px', shopColumns: 3 });
  await large.close();
});

test('long texts end in an ellipsis: a check detail at 240 px, the shop title before its link', async () => {
  const page = await openPage(bench, { viewport: { width: 880, height: 580 } });
  await page.untilStarted();
  const result = await page.evaluate(() => {
    setChecksOpen(true);
    const detail = document.querySelector('.check[data-check="files"] .check__detail');
    detail.textContent = 'Downloading a very long list of game files from the realm, one after another';
    const checkRow = detail.parentElement.getBoundingClientRect();
    const detailShown = [detail.clientWidth <= 240, detail.scrollWidth > detail.clientWidth,
      getComputedStyle(detail).textOverflow, detail.getBoundingClientRect().right <= checkRow.right];
    setChecksOpen(false);
    selectTab('shop');
    const title = $('shop-title');
    title.textContent = 'The grand winter market of the realm with a name far too long for its pane';
    const link = $('shop-open').getBoundingClientRect();
    const pane = title.parentElement.getBoundingClientRect();
    return {
      detail: detailShown,
      title: [title.scrollWidth > title.clientWidth, getComputedStyle(title).textOverflow,
        title.getBoundingClientRect().right <= link.left, link.right <= pane.right + 0.5],
    };
  });
  assert.deepEqual(result, { detail: [true, true, 'ellipsis', true], title: [true, 'ellipsis', true, true] });
  await page.close();
});

test('with reduced motion everything shows at once and nothing loops', async () => {
  const page = await openPage(bench, { reducedMotion: true });
  await page.untilStarted();
  const moving = await page.evaluate(() => {
    ui.checks.dataset.state = 'running';
    $('play').classList.add('is-ready');
    const selectors = ['.hero > *', '.hero__crest img', '.hero__halo', '.hero__title span', '.spinner', '.bar__fill',
      '.btn--start', '.scene__rays', '.scene__fog', '.scene__skyline .windows rect', '.scene__skyline .flag'];
    const found = [];
    for (const selector of selectors) {
      for (const element of document.querySelectorAll(selector)) {
        const style = getComputedStyle(element);
        const after = getComputedStyle(element, '::after');
        if (style.animationName !== 'none' || after.animationName !== 'none') found.push(selector + ' animates');
        if (style.transitionDuration.split(',').some((duration) => parseFloat(duration) > 0)) found.push(selector + ' eases');
      }
    }
    return found;
  });
  assert.deepEqual(moving, []);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.hero__title')).opacity), '1');
  await page.close();
});

test('the settings dialog and a toast sit above the frame', async () => {
  const page = await openPage(bench, { viewport: { width: 880, height: 580 } });
  await page.untilStarted();
  await page.evaluate(() => {
    $('settings').hidden = false;
    toast('Settings saved');
  });
  await page.shot('dialog-880x580');
  const placed = await page.evaluate(() => {
    const dialog = document.querySelector('.dialog').getBoundingClientRect();
    const toastBox = ui.toast.getBoundingClientRect();
    return {
      dialogInside: dialog.left >= 0 && dialog.top >= 0 && dialog.right <= innerWidth && dialog.bottom <= innerHeight,
      toastAboveBottom: Math.round(innerHeight - toastBox.bottom),
      layers: [ui.toast, $('settings'), document.querySelector('.app')].map((element) => getComputedStyle(element).zIndex),
    };
  });
  assert.deepEqual(placed, { dialogInside: true, toastAboveBottom: 108, layers: ['30', '20', '1'] });
  await page.close();
});

// Remote texts with long unbroken words, a price too long for its card, and long messages in the dock.
const LONG_WORD = 'Dragonfire'.repeat(9);
const LONG_PATH = '/home/player/.local/share/Dunmarra/game/Data/' + 'textures'.repeat(7) + '/world.pak';
const LONG_FEEDS = {
  get_changelog: { reply: { releases: [{ version: '4.12.5', date: '2026-11-10', sections: [
    { title: LONG_WORD, notes: [`Sharper ${LONG_WORD} on the northern coast.`, 'Birds can be turned off in the settings.'] },
    { title: 'Fixes', notes: ['Chat keeps its scroll place after a zone change.'] }] }] } },
  get_news: { reply: [
    { date: '10 Nov 2026', title: LONG_WORD, body: `The boats are back: ${LONG_WORD}.`, url: 'https://dunmarra.example/news/1' },
    { date: '', title: 'Server maintenance', body: 'Thursday 06:00 to 08:00.', url: null }] },
  get_promo: { reply: { shop: { title: 'Winter Sale', items: [
    { name: 'Gold Premium', art: 'it-gem', badge: '-25% only this weekend', price: 123456789012345, oldPrice: 987654321098765 },
    { name: LONG_WORD, art: 'it-scroll', price: 300 }, { name: 'Lucky Clover', art: 'it-clover', price: 80 }] } } },
  get_store_items: { reply: [] },
};

// The parts of the board's cards that stand out of their card, as text.
function cardProblems() {
  const problems = [];
  const cards = [...document.querySelectorAll('.news__item, .item, .notes')].filter((card) => card.offsetParent !== null);
  for (const card of cards) {
    const outer = card.getBoundingClientRect();
    for (const part of card.querySelectorAll('*')) {
      const box = part.getBoundingClientRect();
      // The shop badge sits on its slot's corner by design, inside the card's clip.
      if (!box.width || part.closest('.item__badge')) continue;
      if (box.left < outer.left - 0.5 || box.right > outer.right + 0.5) {
        problems.push(`${part.className || part.localName} "${part.textContent.slice(0, 20)}" leaves ${card.className}`);
      }
    }
  }
  return problems;
}

for (const lang of ['en', 'tr', 'nl', 'es']) {
  for (const size of SIZES) {
    const where = `${lang}-${size.width}x${size.height}`;
    test(`${where}: long messages keep the dock still, long words stay in their cards, the pennants clear the links`, async () => {
      const page = await openPage(bench, { viewport: size, storage: { dmr_lang: lang },
        replies: { ...LONG_FEEDS, get_info: { reply: { ...INFO, language: lang } } } });
      await page.untilStarted();
      assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
      const still = () => page.evaluate(() => [document.querySelector('.dock').getBoundingClientRect().height,
        document.querySelector('.hero__crest').getBoundingClientRect().width]);
      const before = await still();
      await page.evaluate((offline) => {
        setMessage(t('warn.installed', '{error} Starting the installed version.', { error: errorText(offline) }), 'warn');
        setUpdateNote(t('wait.game', 'Update {game} available, it will install when you close the game.', { game: '4.13.0' }));
      }, JSON.stringify({ args: {}, code: 'offline', message: "Can't reach the Dunmarra download server. Check your internet connection and try again." }));
      assert.deepEqual(await still(), before, 'a message of many lines and the update note');
      await page.evaluate((path) => {
        setUpdateNote('');
        setMessage(errorText(JSON.stringify({ args: { path }, code: 'accessDenied',
          message: `Access denied to ${path}. Close the game if it is running and try again.` })), 'error');
      }, LONG_PATH);
      assert.deepEqual(await still(), before, 'a long path');
      const message = await page.evaluate(() => {
        const card = document.querySelector('.progress').getBoundingClientRect();
        const line = ui.message.getBoundingClientRect();
        return [line.right <= card.right && line.bottom <= card.bottom, ui.message.title === ui.message.textContent];
      });
      assert.deepEqual(message, [true, true], 'the message stays in its card, whole on hover');
      assert.deepEqual(await page.evaluate(layoutProblems), []);

      // The blue pennant lies in the hero's corner of the scene: it must not reach the links.
      const clear = await page.evaluate(() => {
        const flag = document.querySelector('.flag--ilvaran').getBoundingClientRect();
        const links = document.querySelector('.hero__links').getBoundingClientRect();
        return flag.right < links.left || flag.left > links.right || flag.bottom < links.top || flag.top > links.bottom;
      });
      assert.ok(clear, 'the pennant is clear of the hero links');
      await page.page.hover('#play');
      await page.shot(`polish-${where}-dock`);

      await boardShown(page);
      assert.deepEqual(await page.evaluate(cardProblems), [], 'notes');
      await page.shot(`polish-${where}-notes`);
      for (const tab of ['news', 'shop']) {
        await page.evaluate((name) => selectTab(name), tab);
        assert.deepEqual(await page.evaluate(cardProblems), [], tab);
        await page.shot(`polish-${where}-${tab}`);
      }
      await page.close();
    });
  }
}

// The lines that the checks and the updates write, each in its place with its flow's values: the
// name of every line the window cuts (an ellipsis), in the page's language.
async function cutLines(page, host) {
  return page.evaluate(async (site) => {
    await document.fonts.ready;
    const cut = (element) => element.scrollWidth > element.clientWidth + 1;
    const detail = (id) => document.querySelector(`.check[data-check="${id}"] .check__detail`);
    const MB = 1048576;
    // name, what writes it, the elements that must show it whole
    const lines = [
      ['realm.contacting', () => setCheck('accounts', 'run', t('realm.contacting', `Contacting ${site}…`)), [detail('accounts')]],
      ['realm.siteDown', () => setCheck('accounts', 'fail', t('realm.siteDown', 'Website unreachable')), [detail('accounts')]],
      ['realm.readyPlaying', () => setCheck('world', 'ok', t('realm.readyPlaying', 'Ready · {players} playing',
        { players: 12345 })), [detail('world')]],
      ['realm.unknownServer', () => setCheck('login', 'fail', t('realm.unknownServer', 'Unknown server')), [detail('login')]],
      ['launcher.afterGame', () => setCheck('launcher', 'ok', t('launcher.afterGame', '{version} after the game closes',
        { version: '0.2.27' })), [detail('launcher')]],
      ['launcher.skipped', () => setCheck('launcher', 'ok', t('launcher.skipped', 'Could not check, skipped')), [detail('launcher')]],
      ['files.versionUpdated', () => setCheck('files', 'ok', t('files.versionUpdated', 'v{version} · {count} updated',
        { version: '4.12.5', count: '1,234' })), [detail('files')]],
      ['files.couldNotUpdate', () => setCheck('files', 'ok', t('files.couldNotUpdate', 'v{version} (could not update)',
        { version: '4.12.4' })), [detail('files')]],
      ['realm.opensSoon', () => setPhase(t('realm.opensSoon', 'The realm opens soon'),
        t('realm.again', 'Checking again in 20 seconds')), [ui.phase, ui.detail]],
      ['realm.down', () => setPhase(t('realm.down', 'The realm is not answering'),
        t('realm.again', 'Checking again in 20 seconds')), [ui.phase, ui.detail]],
      ['launcher.updating', () => onLauncherUpdate({ version: '0.2.27', downloaded: 5.2 * MB, total: 18.4 * MB }),
        [ui.phase, ui.detail]],
      ['phase.ready', () => setPhase(t('phase.ready', 'Ready to play!'), 'v4.12.5'), [ui.phase, ui.detail]],
      ['wait.game', () => setUpdateNote(t('wait.game', 'Update {game} available, it will install when you close the game.',
        { game: '4.13.0' })), [ui.updateNote]],
      ['wait.launcher', () => setUpdateNote(t('wait.launcher', 'Launcher {launcher} available, it will install when you close the game.',
        { launcher: '0.2.27' })), [ui.updateNote]],
      ['wait.both', () => setUpdateNote(t('wait.both',
        'Update {game} and launcher {launcher} available, they will install when you close the game.',
        { game: '4.13.0', launcher: '0.2.27' })), [ui.updateNote]],
    ];
    setChecksOpen(true);
    const found = [];
    for (const [name, write, elements] of lines) {
      write();
      if (elements.some(cut)) found.push(name);
    }
    return found;
  }, host);
}

// A translation may be cut only where the English is cut too (at 880 px the dock's detail and note
// lines cut some English already). The rows, the realm's phase and the update note are left as a
// screenshot per language.
for (const size of SIZES) {
  test(`at ${size.width} x ${size.height} the start-up's lines are cut in no language where the English fits`, async () => {
    const host = new URL(SITE).host;
    const cut = {};
    for (const lang of ['en', 'tr', 'nl', 'es']) {
      const page = await openPage(bench, { viewport: size, storage: { dmr_lang: lang },
        replies: { get_info: { reply: { ...INFO, language: lang } } } });
      await page.untilStarted();
      cut[lang] = await cutLines(page, host);
      await page.evaluate((site) => {
        setCheck('accounts', 'run', t('realm.contacting', `Contacting ${site}…`));
        setPhase(t('realm.opensSoon', 'The realm opens soon'), t('realm.again', 'Checking again in 20 seconds'));
        setBar(0);
      }, host);
      await page.shot(`lines-${lang}-${size.width}x${size.height}`);
      await page.close();
    }
    const beyondEnglish = Object.fromEntries(Object.entries(cut).map(([lang, names]) =>
      [lang, names.filter((name) => !cut.en.includes(name))]));
    assert.deepEqual(beyondEnglish, { en: [], tr: [], nl: [], es: [] }, `cut: ${JSON.stringify(cut)}`);
  });
}

// The game's names in the hero, the tip, the shop and the settings, as a player sees them in each language.
for (const lang of ['en', 'tr', 'nl', 'es']) {
  test(`${lang}: the hero, the tip, the shop and the settings show the game's names`, async () => {
    const page = await openPage(bench, { storage: { dmr_lang: lang }, replies: {
      get_info: { reply: { ...INFO, language: lang } }, get_store_items: { reply: [] }, get_promo: { reply: null },
      get_game_settings: { reply: gameSettings() },
    } });
    await page.untilStarted();
    const names = await page.evaluate(() => {
      setChecksOpen(true);
      $('tip').textContent = t('tip.hollow', 'Cinder Hollow in the Marchlands is where Varkesh and Ilvaran clash.');
      return [document.querySelector('.eyebrow').textContent, document.querySelector('.hero__title span').textContent,
        $('tip').textContent];
    });
    await page.shot(`names-${lang}-hero`);
    await page.evaluate(() => { setChecksOpen(false); selectTab('shop'); });
    await page.page.click('#shop .item__buy');
    names.push(await page.evaluate(() => [$('shop-title').textContent, ui.toast.textContent]));
    await page.shot(`names-${lang}-shop`);
    await page.page.click('#option');
    await page.until(() => document.querySelector('#settings-pages .row__desc'), undefined, 'the dialog');
    names.push(await page.evaluate(() => document.querySelector('#settings-pages .row__desc').textContent));
    await page.shot(`names-${lang}-settings`);
    const text = JSON.stringify(names);
    for (const name of ['2.417', 'Ashen Crown', 'Cinder Hollow', 'Marchlands', 'Varkesh', 'Ilvaran', 'Crown Bazaar', '/bazaar']) {
      assert.ok(text.includes(name), `${lang} lost ${name}: ${text}`);
    }
    await page.close();
  });
}
