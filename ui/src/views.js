// The board's tabs, the shop and the news.
// FIXME: the shop and news flow replaces these stand-ins; the tabs already switch.

const STORE_URL = SITE + '/store';

function selectTab(name) {
  for (const tab of document.querySelectorAll('.tab')) {
    const active = tab.dataset.tab === name;
    tab.classList.toggle('is-active', active);
    tab.setAttribute('aria-selected', active ? 'true' : 'false');
  }
  for (const pane of document.querySelectorAll('.pane')) {
    pane.classList.toggle('is-active', pane.dataset.pane === name);
  }
}

async function loadNews() {}

async function loadShop() {}
