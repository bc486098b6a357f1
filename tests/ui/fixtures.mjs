// Replies of the realm's feeds and of the game's settings as the views read them, shared by the
// views' tests and their screenshots, and a wait for the board.

export const SITE = 'https://dunmarra.example';  // the build's WEBSITE_BASE

export const CHANGELOG = Object.freeze({
  releases: [
    {
      version: '4.12.5',
      date: '2026-11-10',
      sections: [
        { title: 'New', notes: ['The river opens every Saturday evening for the lantern race.',
          'A second page of hotbar slots, switched with F1 to F8.', 'Birds can be turned off in the settings.'] },
        { title: 'Fixes', notes: ['The camera no longer jumps when the window is resized.',
          'Chat keeps its scroll place after a zone change.'] },
      ],
    },
    { version: '4.12.4', date: '2026-10-02', notes: ['Faster start on older disks.', 'Fewer stutters in crowded towns.'] },
    { version: '4.12.3', sections: [{ title: 'Balance', notes: ['Potions cool down one second sooner.'] }] },
  ],
});

export const PROMO = Object.freeze({
  shop: {
    title: 'Winter Sale',
    items: [
      { name: 'Gold Premium', art: 'it-gem', badge: '-25%', price: 1500, oldPrice: 2000 },
      { name: 'Power-up Scrolls', art: 'it-scroll', price: 300 },
      { name: 'Speed-Up Potion', art: 'it-potion', badge: 'New', price: 120 },
      { name: 'Dragon Sword Upgrade Scroll of the Ancients', art: 'it-sword', price: 2400 },
      { name: 'Treasure Chest', art: 'it-chest' },
      { name: 'Lucky Clover', art: 'it-clover', price: 80 },
    ],
  },
});

export const NEWS = Object.freeze([
  { date: '10 Nov 2026', title: 'Lantern race every Saturday', body: 'The boats are back on the river.\nThe race starts at the old mill at 20:00.',
    url: `${SITE}/news/lantern-race` },
  { date: '', title: 'Server maintenance', body: 'Thursday 06:00 to 08:00.', url: null },
  { date: '1 Nov 2026', title: 'Winter sale in the shop', body: '', url: `${SITE}/store` },
]);

const DEFAULTS = Object.freeze({
  windowMode: false, exclusiveFullscreen: false, width: 1024, height: 768, vsync: false, viewDistance: 512,
  shadows: true, textureLow: false, skillEffects: true, weather: true, birds: true, music: true, musicVolume: 100,
  musicVolumeLast: 100, effects: true, effectsVolume: 100, effectsVolumeLast: 100, systemCursor: true,
  cameraDistance: 1, showFps: true, fpsLimit: -1, graphicsPreset: 2, textureFilter: 3, antiAlias: 4,
  characterDetail: 2, renderer: 'd3d11',
});

// get_game_settings on a 1920 x 1080 display with the settings given over the defaults.
export function gameSettings(changes = {}, lists = {}) {
  return {
    settings: { ...DEFAULTS, width: 1920, height: 1080, ...changes },
    defaults: { ...DEFAULTS },
    nativeWidth: 1920,
    nativeHeight: 1080,
    fullscreenResolutions: [[1920, 1080], [1600, 900], [1364, 768]],
    windowResolutions: [[1680, 1050], [1600, 900], [1440, 900], [1366, 768], [1280, 1024], [1280, 800], [1280, 720],
      [1152, 864], [1024, 768]],
    defaultResolution: [1920, 1080],
    platform: 'win-x64',
    ...lists,
  };
}

// Lets the start-up checks finish and fold their panel, which covers the board while they run (the
// fold waits on the page's clock); returns at once when the board already shows.
export async function boardShown(page) {
  for (let step = 0; step < 100; ++step) {
    if (await page.evaluate(() => $('board').getClientRects().length > 0 && state.startup === 0)) return;
    await page.tick(100);
  }
  throw new Error('the board never showed');
}
